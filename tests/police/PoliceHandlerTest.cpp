#include "police/PoliceMessageHandlerUnit.h"

#include "PoliceFixture.h"
#include "common/Codepage.h"
#include "police/CVR100PoliceUnit.h"
#include "settings/LogFileUnit.h"
#include "support/ProcessThreads.h"
#include "support/TestClient.h"
#include "transport/RequestServerUnit.h"
#include "transport/request/RequestXmlUnit.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The reader's handlers, logging to the day's log the fixture opened.
TRequestServer::HandlerFactory Handlers(TBasePolice& reader) {
    // The context holds only the reader's address, so the reader must outlive every server made
    // with this factory.
    return HandlersSharing<TPoliceMessageHandler>(
        TPoliceContext{.log = [](std::string_view line) { WriteLog(line); }, .reader = &reader});
}

class PoliceHandlerTest : public PoliceFixture {
protected:
    void SetUp() override {
        // The base goes first: it puts libtermb.so into the folder and makes the start-up objects
        // the reader is built on.
        PoliceFixture::SetUp();
        police = std::make_unique<TCVR100Police>(dir.Path(), *PoliceOption, WriteLog);
        server = std::make_unique<TRequestServer>(Handlers(*police));
        // Port 0 lets the system choose a free port, which the tests then ask for with Port().
        server->Activate(0);
    }
    void TearDown() override {
        // The server stops before the base takes down the start-up objects, since a handler still
        // at work would write to the log.
        server->Deactivate();
        PoliceFixture::TearDown();
    }

    // Declared before the server and so destroyed after it, as the handlers point to this reader.
    std::unique_ptr<TCVR100Police> police;
    std::unique_ptr<TRequestServer> server;
};

} // namespace

TEST_F(PoliceHandlerTest, AnswersAnyRequestWithTheGuestOnTheReader) {
    Card();
    // The request's content does not matter: an empty one and one that is not XML get the same
    // guest.
    for (std::string request : {"<PoliceRequest/>", "", "not xml at all"}) {
        std::string answer = Exchange(server->Port(), request);
        ASSERT_GT(answer.size(), 1u);
        EXPECT_EQ(answer.back(), '\0');
        EXPECT_EQ(answer.find('\0'), answer.size() - 1);
        EXPECT_EQ(answer.rfind("<PoliceResponse><Guest><RoomNo>", 0), 0u) << answer;
        EXPECT_NE(answer.find("<Name>张三</Name>"), std::string::npos) << "UTF-8 on the wire";
        // The length 26 is 25 characters and the closing zero, which a plain literal would lose.
        const std::string end("</Guest></PoliceResponse>\0", 26);
        EXPECT_EQ(answer.substr(answer.size() - end.size()), end);
    }
}

TEST_F(PoliceHandlerTest, ConcurrentRequestsTakeTurnsAtTheReader) {
    // The simulated reader refuses a second open before the close: a request
    // that did not wait for the one before it would get the empty response.
    Card();
    // Six threads add to it. Each answer with a guest counts 1, so 6 clients with 10 requests each
    // must reach 60.
    std::atomic<int> guests{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 6; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i)
                guests += Exchange(server->Port(), "<PoliceRequest/>").find("<Guest>") !=
                          std::string::npos;
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(guests, 60);
}

TEST_F(PoliceHandlerTest, NoCardGivesTheEmptyResponse) {
    // Card() was not called, so there is no card file. The length 34 is 33 characters and the
    // closing zero.
    EXPECT_EQ(Exchange(server->Port(), "<x/>"),
              std::string("<PoliceResponse></PoliceResponse>\0", 34));
}

TEST_F(PoliceHandlerTest, LogsTheRequestFirstAndTheResponseLastInGbk) {
    WriteFile(dir.File("termb-sim.ini"), "[Reader]\nPorts=5\n");
    Exchange(server->Port(), "请求<a/>");
    std::string raw = ReadFile(LogFile->FileName);
    std::string log = GbkToUtf8(raw);
    size_t received = log.find("收到消息: \r\n\t请求<a/>\r\n");
    size_t port = log.find("端口打开失败: COM1\r\n");
    size_t read = log.find("读卡内信息失败: \r\n");
    size_t answered = log.find("返回结果: \r\n\t<PoliceResponse></PoliceResponse>\r\n");
    ASSERT_NE(received, std::string::npos) << log;
    EXPECT_LT(received, port);
    EXPECT_LT(port, read);
    EXPECT_LT(read, answered);
    EXPECT_NE(raw.find(Utf8ToGbk("请求")), std::string::npos);

    Card();
    Exchange(server->Port(), "");
    EXPECT_NE(GbkToUtf8(ReadFile(LogFile->FileName)).find("<Name>张三</Name>"), std::string::npos)
        << "the response entry holds the guest's data";
}

TEST_F(PoliceHandlerTest, APeerThatLeavesEarlyDoesNotDisturbTheHandler) {
    Card();
    {
        TestClient client(server->Port());
        // The explicit length 2 sends the zero byte along with the x.
        client.Send(std::string("x\0", 2));
    } // closed before the answer can arrive
    EXPECT_NE(Exchange(server->Port(), "again").find("<Guest>"), std::string::npos);
}

TEST_F(PoliceFixture, TheReaderHelperOutlivesTheThreadThatStartedIt) {
    Card();
    TCVR100Police reader(dir.Path(), *PoliceOption, WriteLog, {},
                         TAVREL_BIN_DIR "/tavrel-reader-host");
    TServerOptions options;
    options.deviceOperation = TPoliceMessageHandler::DeviceOperation;
    // The device's worker starts the helper, and ends after an idle pause,
    // shortened here.
    options.deviceOnIoThread = false;
    options.idleWorker = std::chrono::milliseconds(50);
    auto server = std::make_unique<TRequestServer>(Handlers(reader), TLogSink{}, options);
    server->Activate(0);
    size_t before = ThreadsOfThisProcess();
    EXPECT_NE(Exchange(server->Port(), "<PoliceRequest/>").find("<Name>张三</Name>"),
              std::string::npos);
    // The worker that started the helper has ended and is gone from the
    // process (one thread may stay for good to start helpers).
    ASSERT_TRUE(WaitFor([&] {
        return ThreadsNamed("tavrel-device") == 0 && ThreadsOfThisProcess() <= before + 1;
    }));
    EXPECT_NE(Exchange(server->Port(), "<PoliceRequest/>").find("<Name>张三</Name>"),
              std::string::npos);
    server->Deactivate();
    // A reader of its own, whose helper the I/O thread starts: a stop ends
    // that thread, the next server runs on others.
    TCVR100Police second(dir.Path(), *PoliceOption, WriteLog, {},
                         TAVREL_BIN_DIR "/tavrel-reader-host");
    options.deviceOnIoThread = true;
    for (int round = 0; round < 2; ++round) {
        server = std::make_unique<TRequestServer>(Handlers(second), TLogSink{}, options);
        server->Activate(0);
        EXPECT_NE(Exchange(server->Port(), "<PoliceRequest/>").find("<Name>张三</Name>"),
                  std::string::npos);
        server->Deactivate();
        server.reset();
        ASSERT_TRUE(WaitFor([] { return ThreadsNamed("tavrel-io") == 0; }));
    }
    EXPECT_EQ(Log().find("异常退出"), std::string::npos) << Log();
}

TEST_F(PoliceHandlerTest, CardFieldsXml10CannotCarryAreReplacedAndNeverReachTheLogRaw) {
    WriteFile(dir.File("termb-sim.ini"), "[Card]\nName=张\x01三\x1B[31m\nSex=男\nNation=汉\n"
                                         "Birthday=19800101\nAddress=北京市\x0B东城区\n"
                                         "IDCode=11010119800101001X\n");
    std::string answer = Exchange(server->Port(), "<PoliceRequest/>");
    ASSERT_FALSE(answer.empty());
    answer.pop_back();
    TRequest parsed(answer);
    ASSERT_NO_THROW(parsed.RequireWellFormed()) << answer;
    EXPECT_NE(answer.find("<Name>张\uFFFD三\uFFFD[31m</Name>"), std::string::npos) << answer;
    EXPECT_NE(answer.find("<Address>北京市\uFFFD东城区</Address>"), std::string::npos) << answer;
    std::string log = Log();
    for (const char* field : {"Name", "Address"})
        EXPECT_NE(log.find(std::string("应答字段 ") + field +
                           " 含有 XML 1.0 不能表示的字符，已替换为 U+FFFD"),
                  std::string::npos)
            << field << "\n"
            << log;
    // Only line breaks, as CR LF, and the TAB that marks a line going on an
    // entry are control characters in the log.
    for (size_t i = 0; i < log.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(log[i]);
        if (c == '\r')
            EXPECT_EQ(log[i + 1], '\n') << i;
        else if (c == '\n')
            EXPECT_EQ(log[i - 1], '\r') << i;
        else if (c == '\t')
            EXPECT_EQ(log[i - 1], '\n') << i;
        else
            EXPECT_TRUE(c >= 0x20 && c != 0x7F) << "byte " << int(c) << " at " << i;
    }
}
