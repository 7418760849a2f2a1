#include "transport/ClientFilterUnit.h"
#include "transport/LogLimiterUnit.h"
#include "transport/RequestServerUnit.h"
#include "transport/request/MessageHandlerUnit.h"

#include "support/ProcessThreads.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "transport/EchoHandler.h"

#include <algorithm>
#include <arpa/inet.h>
#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;
using namespace std::chrono_literals;

namespace {

class RequestServerTest : public ::testing::Test {
protected:
    void SetUp() override { server.Activate(0); }
    void TearDown() override {
        state.Release();
        server.Deactivate();
    }
    uint16_t Port() const { return server.Port(); }

    EchoState state;
    TRequestServer server{[this] { return std::make_unique<EchoHandler>(state); }};
};

::testing::AssertionResult Contains(const std::string& text, const std::string& part) {
    if (text.find(part) != std::string::npos)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" is not in \"" << text << "\"";
}

} // namespace

TEST_F(RequestServerTest, FramesOneRequestPerConnection) {
    struct Case {
        std::string sent;
        std::string handlerSees;
    } cases[] = {
        {std::string("abc\0xyz", 7), "abc"},
        {std::string(1, '\0'), ""},
        {std::string("\xD6\xD0\xCE\xC4\0", 5), ""},
        {std::string("\xF0\x9F\x98\x80\0", 5), "\xF0\x9F\x98\x80"},
        {std::string("\xEF\xBB\xBFx\0", 5), "\xEF\xBB\xBFx"},
        {std::string(16384, 'a') + std::string(1, '\0'), std::string(16384, 'a')},
        {std::string("\0\0\0", 3), ""},
    };
    for (const Case& c : cases) {
        TestClient client(Port());
        client.Send(c.sent);
        EXPECT_EQ(client.ReadAll(), Answer(c.handlerSees));
        EXPECT_FALSE(client.TimedOut()) << "the server closes after answering";
    }
}

TEST_F(RequestServerTest, ARequestArrivingInPiecesIsAnsweredWhole) {
    // The first piece is read when the connection is taken, the rest when
    // the reactor sees it; a request cut after a multi-byte character's
    // first byte stays one character.
    TestClient client(Port());
    client.Send("ab\xE4");
    client.Send("\xB8\xAD");
    client.Send(std::string("c\0", 2));
    EXPECT_EQ(client.ReadAll(), Answer("ab\xE4\xB8\xAD"
                                       "c"));
    EXPECT_FALSE(client.TimedOut());
}

TEST_F(RequestServerTest, RefusesOversizedAndUnfinishedRequestsWithoutCallingTheHandler) {
    {
        TestClient client(Port());
        client.Send(std::string(16385, 'a') + std::string(1, '\0'));
        EXPECT_EQ(client.ReadAll(), "");
        EXPECT_FALSE(client.TimedOut());
    }
    {
        // No NUL at all: refused as soon as 16385 bytes are in.
        TestClient client(Port());
        client.Send(std::string(20000, 'b'));
        EXPECT_EQ(client.ReadAll(), "");
        EXPECT_FALSE(client.TimedOut());
    }
    {
        TestClient client(Port());
        client.Send("abc");
        client.ShutdownWrite();
        EXPECT_EQ(client.ReadAll(), "");
        EXPECT_FALSE(client.TimedOut());
    }
    EXPECT_EQ(state.calls, 0);
    EXPECT_EQ(Exchange(Port(), "after"), Answer("after")) << "the server goes on";
}

TEST_F(RequestServerTest, AFailingHandlerClosesItsConnectionOnly) {
    TestClient failing(Port());
    failing.Send(std::string("throw\0", 6));
    EXPECT_EQ(failing.ReadAll(), "");
    EXPECT_FALSE(failing.TimedOut());
    EXPECT_EQ(Exchange(Port(), "next"), Answer("next"));
}

TEST_F(RequestServerTest, ServesClientsAtTheSameTime) {
    // A request held inside its handler while another is answered proves they
    // run in parallel; a silent client meanwhile holds nobody up.
    TestClient silent(Port());
    TestClient first(Port());
    first.Send(std::string("wait\0", 5));
    ASSERT_TRUE(state.WaitForWaiting(1));
    EXPECT_EQ(Exchange(Port(), "second"), Answer("second"));
    state.Release();
    EXPECT_EQ(first.ReadAll(), Answer("wait"));
}

TEST_F(RequestServerTest, BytesAfterTheRequestDoNotTurnTheCloseIntoAReset) {
    // A line end that arrives after the request was read stays unread in the
    // socket; closing over it would send a reset, which can destroy the
    // response on its way and ends the stream in disorder.
    TestClient client(Port());
    client.Send(std::string("wait\0", 5));
    ASSERT_TRUE(state.WaitForWaiting(1));
    client.Send("\r\n");
    state.Release();
    EXPECT_EQ(client.ReadAll(), Answer("wait"));
    EXPECT_TRUE(client.EndedInOrder());
}

TEST_F(RequestServerTest, AClientThatKeepsItsConnectionAfterTheAnswerIsLetGo) {
    // What it sends after the answer is drained for a while; then the
    // connection is closed, and bytes it sends after that meet a reset.
    TestClient client(Port());
    client.Send(std::string("kept\0", 5));
    EXPECT_EQ(client.ReadAll(), Answer("kept"));
    EXPECT_TRUE(WaitFor([&] { return !client.Send("x"); }, std::chrono::seconds(10)))
        << "the server never let go of the connection";
}

TEST_F(RequestServerTest, AClientSilentAfterItsConnectIsServedWhenItSendsLater) {
    // The kernel holds a connection back until its first bytes; one that
    // sends none is handed over bare about a second later (when the kernel
    // resends its SYN-ACK), and must still be read and answered when its
    // request comes.
    auto connected = std::chrono::steady_clock::now();
    TestClient late(Port());
    ASSERT_TRUE(WaitFor([&] { return late.ServerEndOpen(); }));
    auto held = std::chrono::steady_clock::now() - connected;
    EXPECT_GE(held, 800ms) << "taken before its first bytes";
    EXPECT_LE(held, 2500ms) << "held back past the one-second deferral";
    ASSERT_TRUE(late.Send(std::string("late\0", 5)));
    EXPECT_EQ(late.ReadAll(), Answer("late"));
}

TEST_F(RequestServerTest, StoppingClosesIdleConnectionsAndReportsABusyHandler) {
    TestClient idle(Port());
    // Until the kernel hands it over, a connection that has sent nothing is
    // not yet the server's to close.
    ASSERT_TRUE(WaitFor([&] { return idle.ServerEndOpen(); }));
    TestClient busy(Port());
    busy.Send(std::string("wait\0", 5));
    ASSERT_TRUE(state.WaitForWaiting(1));

    EXPECT_THROW(server.Deactivate(300ms), std::runtime_error);
    EXPECT_FALSE(server.Active());
    EXPECT_EQ(idle.ReadAll(), "");
    EXPECT_FALSE(idle.TimedOut()) << "the idle connection was closed";
    EXPECT_THROW(TestClient{Port()}, std::runtime_error) << "no longer listening";

    // The busy handler finishes on its own; its peer was shut down, so its
    // answer is dropped without harm.
    state.Release();
    EXPECT_EQ(busy.ReadAll(), "");
    EXPECT_TRUE(WaitFor([&] { return state.finished == 1; }));
}

TEST_F(RequestServerTest, AKeptConnectionIsAnsweredLaterAndAStopWaitsForIt) {
    auto keptOne = [&] {
        std::unique_lock<std::mutex> guard(state.lock);
        EXPECT_TRUE(state.changed.wait_for(guard, 10s, [&] { return !state.kept.empty(); }));
        std::shared_ptr<TConnection> connection = state.kept.back();
        state.kept.clear();
        return connection;
    };
    TestClient later(Port());
    later.Send(std::string("keep\0", 5));
    std::shared_ptr<TConnection> connection = keptOne();
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(Exchange(Port(), "meanwhile"), Answer("meanwhile"));
    // The kept request ends when it is answered, not when its handler returns.
    TStatusSnapshot before = server.Status();
    EXPECT_EQ(before.answeredToday, 1u);
    ASSERT_TRUE(before.lastRequest && before.lastRequest->outcome);
    EXPECT_EQ(before.lastRequest->outcome->text, "done: meanwhile");
    connection->Report({true, "kept"});
    connection->Write(Answer("keep"));
    connection.reset();
    EXPECT_EQ(later.ReadAll(), Answer("keep"));
    EXPECT_TRUE(later.EndedInOrder());
    TStatusSnapshot after = server.Status();
    EXPECT_EQ(after.answeredToday, 2u);
    ASSERT_TRUE(after.lastRequest && after.lastRequest->outcome);
    EXPECT_EQ(after.lastRequest->outcome->text, "kept");

    TestClient atStop(Port());
    atStop.Send(std::string("keep\0", 5));
    connection = keptOne();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        server.Deactivate(10s);
        stopped = true;
    });
    ASSERT_TRUE(WaitFor([&] { return !server.Active(); }));
    EXPECT_FALSE(stopped) << "the stop waits for the kept answer";
    connection->Write(Answer("keep"));
    connection.reset();
    stopper.join();
    EXPECT_EQ(atStop.ReadAll(), Answer("keep"));
}

TEST(RequestServer, APortInUseCannotBeActivated) {
    EchoState state;
    TRequestServer first([&] { return std::make_unique<EchoHandler>(state); });
    first.Activate(0);
    TRequestServer second([&] { return std::make_unique<EchoHandler>(state); });
    try {
        second.Activate(first.Port());
        FAIL() << "binding a taken port should fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(first.Port())), std::string::npos);
    }
    EXPECT_FALSE(second.Active());
    EXPECT_EQ(Exchange(first.Port(), "ok"), Answer("ok"));
    first.Deactivate();
}

TEST(RequestServer, RefusesClientsTheFilterDoesNotAllowBeforeReading) {
    EchoState state;
    std::mutex logLock;
    std::vector<std::string> logged;
    std::vector<std::string> rejected;
    // An IPv6 entry lets no IPv4 client in.
    auto filter =
        std::make_shared<TClientFilter>(TClientFilter::FromList("127.0.0.1, ::/0", rejected));
    TRequestServer server([&] { return std::make_unique<EchoHandler>(state); },
                          [&](std::string_view line) {
                              std::lock_guard<std::mutex> guard(logLock);
                              logged.emplace_back(line);
                          });
    server.Activate(0, filter);
    for (int attempt = 0; attempt < 3; ++attempt) {
        TestClient stranger(server.Port(), "127.0.0.2");
        stranger.Send(std::string("hello\0", 6));
        EXPECT_EQ(stranger.ReadAll(), "");
        EXPECT_FALSE(stranger.TimedOut());
    }
    EXPECT_EQ(state.calls, 0);
    EXPECT_EQ(Exchange(server.Port(), "ok", "127.0.0.1"), Answer("ok"));
    server.Deactivate();
    EXPECT_EQ(logged,
              std::vector<std::string>{"拒绝连接: 127.0.0.2 不在 AllowedClients 允许的地址中"})
        << "once a minute per address";
}

namespace {

// The server of one kind with a device: requests that begin with "dev" need
// it. Every test holds the device busy with a "dev-wait" request first.
class DeviceQueueTest : public ::testing::Test {
protected:
    void Start(TServerOptions options) {
        options.deviceOperation = [](const TRequest& request) -> std::optional<std::string> {
            if (request.Text().rfind("dev", 0) == 0)
                return request.Text();
            return std::nullopt;
        };
        server = std::make_unique<TRequestServer>(
            [this] { return std::make_unique<EchoHandler>(state); }, log.Sink(),
            std::move(options));
        server->Activate(0);
    }
    void TearDown() override {
        state.Release();
        if (server)
            server->Deactivate();
    }
    void HoldTheDevice() {
        holder = std::make_unique<TestClient>(server->Port());
        holder->Send(std::string("dev-wait\0", 9));
        ASSERT_TRUE(state.WaitForWaiting(1));
    }
    size_t LinesWith(const std::string& text) { return log.LinesWith(text); }

    EchoState state;
    EchoLog log;
    std::unique_ptr<TRequestServer> server;
    std::unique_ptr<TestClient> holder;
};

} // namespace

TEST_F(DeviceQueueTest, RequestsWithoutADeviceAreNotHeldBehindABusyOne) {
    Start({});
    HoldTheDevice();
    EXPECT_EQ(Exchange(server->Port(), "no device"), Answer("no device"));
    TestClient queued(server->Port());
    queued.Send(std::string("dev-next\0", 9));
    state.Release();
    EXPECT_EQ(holder->ReadAll(), Answer("dev-wait"));
    EXPECT_EQ(queued.ReadAll(), Answer("dev-next")) << "served once the device is free";
}

TEST_F(DeviceQueueTest, ClientsThatLeftWhileWaitingGetNoDeviceOperation) {
    TServerOptions options;
    options.halfCloseGrace = 0s;
    Start(options);
    HoldTheDevice();
    struct Case {
        const char* request;
        bool reset;
    } cases[] = {{"dev-closed", false}, {"dev-reset", true}};
    std::vector<std::unique_ptr<TestClient>> leaving;
    for (const Case& c : cases) {
        leaving.push_back(std::make_unique<TestClient>(server->Port()));
        leaving.back()->Send(std::string(c.request) + std::string(1, '\0'));
    }
    for (size_t i = 0; i < leaving.size(); ++i)
        leaving[i]->Close(cases[i].reset);
    TestClient fresh(server->Port());
    fresh.Send(std::string("dev-fresh\0", 10));
    state.Release();
    EXPECT_EQ(fresh.ReadAll(), Answer("dev-fresh"));
    EXPECT_EQ(state.calls, 2) << "only the holder and the fresh request reached the handler";
    EXPECT_EQ(LinesWith("客户端已断开，未执行: dev-closed"), 1u);
    EXPECT_EQ(LinesWith("客户端已断开，未执行: dev-reset"), 1u);
}

TEST_F(DeviceQueueTest, AClientThatHalfClosesAfterItsRequestIsAnsweredWhenServedAtOnce) {
    Start({});
    TestClient client(server->Port());
    client.Send(std::string("dev-now\0", 8));
    client.ShutdownWrite();
    EXPECT_EQ(client.ReadAll(), Answer("dev-now"));
}

TEST_F(DeviceQueueTest, RequestsPastTheWaitOrTheQueueLimitAreClosedAndLogged) {
    TServerOptions options;
    options.deviceWait = 200ms;
    options.deviceQueueLimit = 1;
    Start(options);
    HoldTheDevice();
    TestClient late(server->Port());
    late.Send(std::string("dev-late\0", 9));
    ASSERT_TRUE(WaitFor([&] { return LinesWith("dev-late") == 0; })); // queued, not yet judged
    // Each closed request is the last one, unanswered; the device is still
    // busy with the one it runs.
    auto lastClosedUnrun = [&](const std::string& operation) {
        TStatusSnapshot status = server->Status();
        EXPECT_TRUE(status.lastRequest && status.lastRequest->operation == operation &&
                    status.lastRequest->ended && !status.lastRequest->outcome)
            << (status.lastRequest ? status.lastRequest->operation : "no last request");
        EXPECT_TRUE(status.deviceRunning && status.deviceRunning->operation == "dev-wait");
    };
    TestClient overflow(server->Port());
    overflow.Send(std::string("dev-overflow\0", 13));
    EXPECT_EQ(overflow.ReadAll(), "") << "the queue holds one";
    EXPECT_FALSE(overflow.TimedOut());
    lastClosedUnrun("dev-overflow");
    EXPECT_EQ(late.ReadAll(), "") << "closed while the device is still busy";
    EXPECT_FALSE(late.TimedOut());
    lastClosedUnrun("dev-late");
    EXPECT_EQ(LinesWith("设备队列已满"), 1u);
    EXPECT_EQ(LinesWith("请求等待设备超时，未执行即关闭: dev-late"), 1u);
    EXPECT_EQ(state.calls, 1);
}

// Waiting requests are closed by a sweep now and then; one whose wait ran
// out since the last sweep is not run either when the device frees first.
TEST_F(DeviceQueueTest, ARequestPastItsWaitNeverRunsThoughTheDeviceFreesBeforeTheSweep) {
    TServerOptions options;
    options.deviceWait = 200ms;
    Start(options);
    HoldTheDevice();
    // The sweep has just run when it closes a first request: the next one
    // is a while off.
    TestClient swept(server->Port());
    swept.Send(std::string("dev-swept\0", 10));
    ASSERT_TRUE(WaitFor([&] { return LinesWith("dev-swept") == 1; }));
    TestClient late(server->Port());
    late.Send(std::string("dev-late\0", 9));
    ASSERT_TRUE(WaitFor([&] { return server->Status().waiting == 1; }));
    auto queued = std::chrono::steady_clock::now();
    // Until it has surely waited too long, then the device frees.
    ASSERT_TRUE(WaitFor([&] { return std::chrono::steady_clock::now() - queued > 300ms; }));
    state.Release();
    EXPECT_EQ(late.ReadAll(), "");
    EXPECT_FALSE(late.TimedOut());
    EXPECT_EQ(state.calls, 1);
    EXPECT_EQ(LinesWith("请求等待设备超时，未执行即关闭: dev-late"), 1u);
}

TEST_F(DeviceQueueTest, TheStatusIsAnsweredBesideAStalledDeviceAndAFullQueueWithoutReachingIt) {
    TServerOptions options;
    options.deviceQueueLimit = 1;
    options.kindStatus = [] {
        return TKindStatus{"test", true, TRecordsStatus{"sqlite", false, 3, 0, std::nullopt}};
    };
    Start(options);
    auto status = [&](const std::string& request = "<TavrelStatus/>") {
        std::string answer = Exchange(server->Port(), request);
        EXPECT_TRUE(answer.size() > 1 && answer.back() == '\0') << "answered: " << answer;
        return answer;
    };
    EXPECT_TRUE(Contains(status(), "<Kind>test</Kind><Device><Configured>1</Configured>"
                                   "<State>idle</State>"));

    HoldTheDevice();
    TestClient queued(server->Port());
    queued.Send(std::string("dev-fail\0", 9));
    ASSERT_TRUE(WaitFor([&] { return server->Status().waiting == 1; }));
    for (const char* request : {"<TavrelStatus/>", " \r\n<TavrelStatus/>\t"}) {
        std::string answer = status(request);
        EXPECT_TRUE(Contains(answer, "<State>busy</State><Operation>dev-wait</Operation>"));
        EXPECT_TRUE(Contains(answer, "<RecordDatabase><Engine>sqlite</Engine><Reachable>0"
                                     "</Reachable><RowsWaiting>3</RowsWaiting>"));
        EXPECT_TRUE(Contains(answer, "<Queue><Waiting>1</Waiting><Limit>1</Limit></Queue>"));
    }
    EXPECT_EQ(state.calls, 1) << "no status request reached the handler";

    state.Release();
    EXPECT_EQ(queued.ReadAll(), Answer("dev-fail"));
    EXPECT_TRUE(Contains(status(), "<State>failed</State><Operation>dev-fail</Operation>"
                                   "<Result>done: dev-fail</Result>"));
    EXPECT_TRUE(Contains(status(), "<AnsweredToday>2</AnsweredToday>"));
    // Only the exact form is the status: anything else goes to the kind.
    EXPECT_EQ(Exchange(server->Port(), "<TavrelStatus type=\"x\"/>"),
              Answer("<TavrelStatus type=\"x\"/>"));
    EXPECT_EQ(Exchange(server->Port(), "throw"), "");
    EXPECT_TRUE(Contains(status(), "<AnsweredToday>3</AnsweredToday><Last>"));
    EXPECT_TRUE(Contains(status(), "<LastResult>未应答</LastResult>"));

    // A device request answered later (once its rows are stored, say) has
    // not ended when its handler returns: the device is free, the outcome
    // still to come.
    TestClient kept(server->Port());
    kept.Send(std::string("dev-keep\0", 9));
    ASSERT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> guard(state.lock);
        return !state.kept.empty();
    }));
    ASSERT_TRUE(WaitFor([&] { return !server->Status().deviceRunning; }));
    EXPECT_TRUE(Contains(status(), "<State>failed</State><Operation>dev-fail</Operation>"));
    std::shared_ptr<TConnection> connection;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        connection = state.kept.back();
        state.kept.clear();
    }
    connection->Report({true, "kept"});
    connection->Write(Answer("dev-keep"));
    connection.reset();
    EXPECT_EQ(kept.ReadAll(), Answer("dev-keep"));
    EXPECT_TRUE(Contains(status(), "<State>ok</State><Operation>dev-keep</Operation>"
                                   "<Result>kept</Result>"));
}

TEST_F(DeviceQueueTest, ThreadsStayBoundedWhateverWaits) {
    TServerOptions options;
    options.deviceQueueLimit = 3000;
    options.workers = 2;
    // Three thousand clients need as many descriptors on each side, and the
    // server takes its share of them when it starts.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 7000)
        GTEST_SKIP() << "this machine allows only " << files.rlim_cur << " open files";
    Start(options);
    HoldTheDevice();
    // One more than the queue holds: once that one is refused, 3000 wait.
    std::vector<std::unique_ptr<TestClient>> waiting;
    for (int i = 0; i < 3001; ++i) {
        waiting.push_back(std::make_unique<TestClient>(server->Port()));
        waiting.back()->Send(std::string("dev-queued\0", 11));
    }
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(Exchange(server->Port(), "no device"), Answer("no device"));
    ASSERT_TRUE(WaitFor([&] { return LinesWith("设备队列已满（3000 个请求在等待）") == 1; }));
    EXPECT_EQ(ThreadsNamed("tavrel-device"), 1u) << "the device's one worker";
    EXPECT_LE(ThreadsNamed("tavrel-worker"), 2u) << "the pool's two at most";
}

TEST_F(DeviceQueueTest, StoppingDropsWhatWaitsAndLetsTheRunningOperationAnswer) {
    TServerOptions options;
    options.deviceQueueLimit = 3;
    Start(options);
    HoldTheDevice();
    // One more than the queue holds: once that one is refused, three wait.
    std::vector<std::unique_ptr<TestClient>> queued;
    for (int i = 0; i < 4; ++i) {
        queued.push_back(std::make_unique<TestClient>(server->Port()));
        queued.back()->Send(std::string("dev-queued\0", 11));
    }
    ASSERT_TRUE(WaitFor([&] { return LinesWith("设备队列已满（3 个请求在等待）") == 1; }));
    std::thread stopper([&] { server->Deactivate(10s); });
    ASSERT_TRUE(WaitFor([&] { return LinesWith("3 个尚未开始的请求未应答即关闭") == 1; }));
    for (auto& client : queued)
        EXPECT_EQ(client->ReadAll(), "");
    state.Release();
    stopper.join();
    EXPECT_EQ(holder->ReadAll(), Answer("dev-wait")) << "the running operation got its answer";
    EXPECT_EQ(state.calls, 1);
}

namespace {

// A client that sends its request and then reads nothing, with the smallest
// receive buffer: what the server sends piles up on the server's side.
class NonReadingClient {
public:
    explicit NonReadingClient(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
    }
    ~NonReadingClient() { ::close(fd_); }
    void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Reads until the server's end or a reset; the bytes received.
    size_t ReadToEnd() {
        size_t total = 0;
        char chunk[65536];
        for (;;) {
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0)
                return total;
            total += static_cast<size_t>(n);
        }
    }

private:
    int fd_ = -1;
};

} // namespace

TEST_F(DeviceQueueTest, AnAnswerWaitsForItsClientOnTheIoSideNotOnTheDevice) {
    TServerOptions options;
    options.sendTimeout = 2s;
    Start(options);
    NonReadingClient stalled(server->Port());
    stalled.Send(std::string("dev-big-stalled\0", 16));
    NonReadingClient late(server->Port());
    late.Send(std::string("dev-big-late\0", 13));
    // Both handlers return though neither client has read a byte, and the
    // device serves the next request at once.
    ASSERT_TRUE(WaitFor([&] { return state.finished == 2; }));
    EXPECT_EQ(Exchange(server->Port(), "dev-next"), Answer("dev-next"));
    // A client that reads late still gets its whole answer.
    EXPECT_EQ(late.ReadToEnd(), BigAnswer().size() + 1);
    // One that never reads is closed after the bound, logged, and its
    // handler learns that the answer did not arrive.
    ASSERT_TRUE(WaitFor([&] { return state.undelivered == 1; }));
    EXPECT_EQ(LinesWith("客户端未在 2 秒内取走应答，连接已关闭: 127.0.0.1"), 1u);
    EXPECT_LT(stalled.ReadToEnd(), BigAnswer().size() + 1);
}

TEST_F(DeviceQueueTest, AConnectionThatDoesNotSendItsWholeRequestInTimeIsClosed) {
    TServerOptions options;
    options.requestRead = 1s;
    Start(options);
    std::vector<std::unique_ptr<TestClient>> slow;
    for (const char* part : {"", "<M", "dev-half"}) {
        slow.push_back(std::make_unique<TestClient>(server->Port()));
        slow.back()->Send(part);
    }
    for (auto& client : slow) {
        EXPECT_EQ(client->ReadAll(), "");
        EXPECT_FALSE(client->TimedOut()) << "closed by the server";
    }
    EXPECT_EQ(LinesWith("请求未在 1 秒内收完，连接已关闭: 127.0.0.1"), 1u)
        << "one line per address and minute";
    EXPECT_EQ(Exchange(server->Port(), "dev-whole"), Answer("dev-whole"));
    EXPECT_EQ(state.calls, 1);
}
