// The web door in front of a request server with a device: WebSocket and
// HTTP clients of Boost.Beast on loopback, as a page's browser speaks.
#include "transport/ClientFilterUnit.h"
#include "transport/RequestServerUnit.h"

#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/WebClient.h"
#include "transport/EchoHandler.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>

using namespace tavrel;
using namespace tavrel::test;
using namespace std::chrono_literals;

namespace {

// The one origin that Start puts on the door's list. The port is part of the match: the same host
// at 8081 is refused below.
constexpr const char* Listed = "http://127.0.0.1:8080";
constexpr const char* Unlisted = "http://evil.example";

// Requests that begin with "dev" need the device; "<" starts one that is
// well-formed XML, as a PMS's, so that a refusal of it is the server's.
class WebDoorTest : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    // `requestRead`: the door's read bound, and so an idle page's ping.
    void Start(TServerOptions options,
               std::chrono::steady_clock::duration requestRead = std::chrono::seconds(30)) {
        // SetUp has already started a server with default options, so a test that calls Start
        // again replaces it. The port may differ afterwards; clients have to be connected after
        // the last Start.
        if (server)
            server->Deactivate();
        // Returning a text marks the request as one for the device, and nullopt lets it run
        // without. The raw text is tested rather than Type(), so that bare words such as
        // "dev-wait", which are no XML, can be queued for the device too.
        options.deviceOperation = [](const TRequest& request) -> std::optional<std::string> {
            const std::string& text = request.Text();
            if (text.rfind("dev", 0) == 0 || text.rfind("<dev", 0) == 0)
                return text;
            return std::nullopt;
        };
        server = std::make_unique<TRequestServer>(
            [this] { return std::make_unique<EchoHandler>(state); }, log.Sink(),
            std::move(options));
        // Port 0 lets the system pick a free port, so the real numbers are known only after
        // activation and are asked for through Port() and WebPort().
        server->Activate(0);
        TWebDoorSetup setup;
        std::vector<std::string> rejected;
        setup.origins = TOriginList::FromList(Listed, rejected);
        setup.requestRead = requestRead;
        server->ActivateWeb(0, setup);
        port = server->WebPort();
    }
    void TearDown() override {
        // Handlers that still wait are let go first, because the stop that follows gives running
        // requests time to finish. This also covers a test that ended early on a failed ASSERT
        // while a request was held.
        state.Release();
        if (server)
            server->Deactivate();
    }
    size_t LinesWith(const std::string& text) { return log.LinesWith(text); }
    // A WebSocket whose device request is held by the handler.
    std::unique_ptr<WebSocketClient> HoldTheDevice() {
        auto holder = std::make_unique<WebSocketClient>(port);
        // The "dev" sends this request to the device and the "wait" keeps its handler there until
        // state.Release(). Returning only once it waits ensures that later device requests queue
        // behind it. The caller must keep the returned client, since its connection ends with it.
        holder->Send("dev-wait");
        EXPECT_TRUE(state.WaitForWaiting(1));
        return holder;
    }

    // The order matters: members are destroyed in reverse, so the server goes first, while the
    // state its handlers use and the log it writes to still exist.
    EchoState state;
    EchoLog log;
    std::unique_ptr<TRequestServer> server;
    uint16_t port = 0;
};

// The answer expected from the web door for a text. It has no closing NUL, unlike the raw port's
// answer.
std::string Bracketed(const std::string& text) {
    return "[" + text + "]";
}

} // namespace

TEST_F(WebDoorTest, EachDoorAnswersWithTheBytesOfTheRawPort) {
    // The last text is the largest size the door takes: 16384 bytes are answered here, while 16385
    // are refused in the tests of refusals.
    const std::string texts[] = {"abc", "", "\xF0\x9F\x98\x80", "\xEF\xBB\xBFx",
                                 std::string(16384, 'a')};
    // One connection carries all the texts in turn, so an answer that was late or doubled would be
    // read as the answer to the next text and fail there.
    WebSocketClient ws(port);
    for (const std::string& text : texts) {
        std::string raw = Exchange(server->Port(), text);
        ASSERT_EQ(raw, Answer(text));
        ws.Send(text);
        // The raw port ends its answer with one NUL byte. A WebSocket message and an HTTP body
        // carry their own length, so the same bytes are expected without it.
        EXPECT_EQ(ws.Read(), raw.substr(0, raw.size() - 1)) << "WebSocket, " << text.size();
        HttpResponse http = HttpPost(port, text);
        EXPECT_EQ(http.result_int(), 200u);
        EXPECT_EQ(http.body(), raw.substr(0, raw.size() - 1)) << "HTTP, " << text.size();
        EXPECT_EQ(http[http::field::content_type], "application/xml; charset=utf-8");
    }
    // GBK bytes are no UTF-8: the handler sees the empty text, as on the
    // raw port (a WebSocket text message cannot carry them at all).
    EXPECT_EQ(HttpPost(port, "\xD6\xD0\xCE\xC4").body(), Bracketed(""));
}

TEST_F(WebDoorTest, SeveralRequestsOnOneWebSocketAreAnsweredInOrder) {
    WebSocketClient ws(port);
    // The first waits in its handler while the second is done: the second's
    // answer still comes second.
    ws.Send("wait-1");
    ASSERT_TRUE(state.WaitForWaiting(1));
    ws.Send("second");
    // The first request is still held, so the one that finished must be the second. Releasing the
    // first only now proves that the door orders the answers, not the timing of the handlers.
    ASSERT_TRUE(WaitFor([&] { return state.finished >= 1; }));
    state.Release();
    EXPECT_EQ(ws.Read(), Bracketed("wait-1"));
    EXPECT_EQ(ws.Read(), Bracketed("second"));
    ws.Send("third");
    EXPECT_EQ(ws.Read(), Bracketed("third"));
}

TEST_F(WebDoorTest, OnlyListedOriginsAndProgramsAreServed) {
    struct Case {
        const char* origin;
        bool served;
    } cases[] = {{"", true},
                 {Listed, true},
                 {Unlisted, false},
                 {"null", false},
                 {"http://127.0.0.1:8081", false},
                 {"*", false}};
    for (const Case& c : cases) {
        unsigned status = 0;
        // An empty origin stands for a program rather than a page. The status is checked for
        // refused handshakes too: 101 means the protocol was switched, 403 that the door said no.
        auto ws = WebSocketClient::TryConnect(port, {c.origin, ""}, status);
        EXPECT_EQ(ws != nullptr, c.served) << "handshake from " << c.origin;
        EXPECT_EQ(status, c.served ? 101u : 403u) << c.origin;
        if (ws) {
            ws->Send("hello");
            EXPECT_EQ(ws->Read(), Bracketed("hello"));
        }
        HttpResponse http = HttpPost(port, "hello", {c.origin, ""});
        EXPECT_EQ(http.result_int(), c.served ? 200u : 403u) << "POST from " << c.origin;
        EXPECT_EQ(http.body(), c.served ? Bracketed("hello") : "");
        // The page learns the answer only where it may: its own origin,
        // never a wildcard.
        std::string allowed(http[http::field::access_control_allow_origin]);
        // For the program the origin is empty, and reading a header field that is absent also
        // gives an empty string, so this row checks that no such header was sent.
        EXPECT_EQ(allowed, c.served ? c.origin : "") << c.origin;
    }
    EXPECT_EQ(state.calls, 4) << "two requests of the program, two of the listed page";
    // Refused again within the minute: one line per origin.
    HttpPost(port, "hello", {Unlisted, ""});
    // By now this origin has been refused three times: at the handshake, at the POST in the loop
    // and at the extra POST above.
    EXPECT_EQ(LinesWith("拒绝网页请求: 来源 http://evil.example 不在 AllowedOrigins 允许的来源中"),
              1u);
}

TEST_F(WebDoorTest, TheHealthCheckIsJsonForListedPagesAndNeverReachesTheDevice) {
    // Nothing releases this request before TearDown, so a status call that queued for the device
    // could not be answered while it is held.
    auto holder = HoldTheDevice();
    HttpResponse status = HttpCall(port, http::verb::get, "", {Listed, "", "/status"});
    EXPECT_EQ(status.result_int(), 200u);
    EXPECT_EQ(std::string(status[http::field::content_type]), "application/json; charset=utf-8");
    EXPECT_NE(status.body().find("\"device\":{\"configured\":false,\"state\":\"absent\""),
              std::string::npos)
        << status.body();
    // The held request is already running and no longer counts as waiting, hence 0.
    EXPECT_NE(status.body().find("\"queue\":{\"waiting\":0,"), std::string::npos) << status.body();
    EXPECT_EQ(std::string(status[http::field::access_control_allow_origin]), Listed);
    EXPECT_EQ(HttpCall(port, http::verb::get, "", {Unlisted, "", "/status"}).result_int(), 403u);
    EXPECT_EQ(state.calls, 1) << "only the held request reached the handler";
}

TEST_F(WebDoorTest, APreflightIsAnsweredWithWhatTheListedOriginNeeds) {
    // These two headers make the call a CORS preflight. The map is extended further down, so the
    // later calls still send both.
    std::map<std::string, std::string> ask = {{"Access-Control-Request-Method", "POST"},
                                              {"Access-Control-Request-Headers", "content-type"}};
    HttpResponse plain = HttpCall(port, http::verb::options, "", {Listed, ""}, ask);
    EXPECT_EQ(plain.result_int(), 204u);
    EXPECT_EQ(plain[http::field::access_control_allow_origin], Listed);
    EXPECT_EQ(plain[http::field::access_control_allow_methods], "POST");
    // Asked for as "content-type" and answered as "Content-Type": header names are compared
    // without regard to letter case.
    EXPECT_EQ(plain[http::field::access_control_allow_headers], "Content-Type");
    // The answer depends on who asks. Without Vary, a cache could hand the permission given to one
    // origin to another.
    EXPECT_EQ(plain[http::field::vary], "Origin");
    EXPECT_EQ(plain.count("Access-Control-Allow-Private-Network"), 0u) << "not asked for";

    ask["Access-Control-Request-Private-Network"] = "true";
    HttpResponse local = HttpCall(port, http::verb::options, "", {Listed, ""}, ask);
    EXPECT_EQ(local.result_int(), 204u);
    EXPECT_EQ(local["Access-Control-Allow-Private-Network"], "true");

    // The private-network question is still in the map, so the missing header below is part of the
    // refusal and not a question left out.
    HttpResponse refused = HttpCall(port, http::verb::options, "", {Unlisted, ""}, ask);
    EXPECT_EQ(refused.result_int(), 403u);
    EXPECT_EQ(refused.count(http::field::access_control_allow_origin), 0u);
    EXPECT_EQ(refused.count("Access-Control-Allow-Private-Network"), 0u);
    EXPECT_EQ(state.calls, 0);
}

TEST_F(WebDoorTest, AHostThatIsNotThisMachineIsRefused) {
    // Names of this machine, one with the door's port and one without: a Host header may leave the
    // port out.
    for (std::string host : {"localhost:" + std::to_string(port), std::string("[::1]")}) {
        EXPECT_EQ(HttpPost(port, "x", {Listed, host}).result_int(), 200u) << host;
        unsigned status = 0;
        EXPECT_NE(WebSocketClient::TryConnect(port, {Listed, host}, status), nullptr) << host;
    }
    // A rebound name: the page's own origin, its own host name.
    const std::string rebound = "evil.example:" + std::to_string(port);
    // The origin is left empty, which is served in other tests, so the 403 can only come from the
    // Host header.
    EXPECT_EQ(HttpPost(port, "x", {"", rebound}).result_int(), 403u);
    unsigned status = 0;
    EXPECT_EQ(WebSocketClient::TryConnect(port, {"", rebound}, status), nullptr);
    EXPECT_EQ(status, 403u);
    // The two accepted POSTs. The two accepted WebSockets were opened but sent no message, so they
    // called no handler.
    EXPECT_EQ(state.calls, 2);
    // The POST and the handshake with the foreign name were both refused, yet they share one log
    // line.
    EXPECT_EQ(LinesWith("拒绝网页请求: Host evil.example"), 1u);
}

TEST_F(WebDoorTest, RefusalsOfTheFramingAndTheMethod) {
    // All rows come from the listed origin, so a refusal must stem from the size, the content
    // type, the method or the handler.
    struct Case {
        const char* what;
        http::verb method;
        std::string body;
        std::map<std::string, std::string> headers;
        unsigned status;
    } cases[] = {
        {"too large",
         http::verb::post,
         std::string(16385, 'a'),
         {{"Content-Type", "application/xml"}},
         413},
        {"not XML", http::verb::post, "abc", {{"Content-Type", "text/plain"}}, 415},
        {"another charset",
         http::verb::post,
         "abc",
         {{"Content-Type", "text/xml; charset=gbk"}},
         415},
        {"GET", http::verb::get, "", {}, 405},
        {"not a document", http::verb::post, "throw", {{"Content-Type", "text/xml"}}, 400},
        {"a failing handler",
         http::verb::post,
         "<throw/>",
         {{"Content-Type", "text/xml; charset=UTF-8"}},
         503},
    };
    for (const Case& c : cases) {
        HttpResponse response = HttpCall(port, c.method, c.body, {Listed, ""}, c.headers);
        EXPECT_EQ(response.result_int(), c.status) << c.what;
        EXPECT_EQ(response.body(), "") << c.what << ": never a made-up answer";
    }
    // Both "throw" and "<throw/>" make the handler fail; the status depends on the request. The
    // first is not well-formed XML and gives 400, the second is and gives 503.
    EXPECT_EQ(state.calls, 2) << "only the two that reached a handler";
}

// A header the door could read two ways is refused before anything runs: a
// browser's check or a proxy in front may have read it the other way, and the
// rest of the bytes would be taken for a request of their own.
TEST_F(WebDoorTest, ARepeatedOriginOrHostOrAnUnknownTransferEncodingIsABadRequest) {
    // These requests are written as text because the header map of HttpCall holds one value per
    // name, while the cases need repeated names in a chosen order. Each piece ends with its own
    // line break, so the pieces can be joined freely.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string listed = std::string("Origin: ") + Listed + "\r\n";
    const std::string foreign = std::string("Origin: ") + Unlisted + "\r\n";
    const std::string evilHost = "Host: evil.example\r\n";
    auto post = [](const std::string& headers) {
        return "POST / HTTP/1.1\r\n" + headers +
               "Content-Type: text/xml\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    };
    // The body is one chunk of five bytes followed by the empty chunk that ends it. The coding is
    // pasted in unchecked, so a case can add a further header line by putting a line break into
    // it.
    auto chunked = [&](const std::string& coding) {
        return "POST / HTTP/1.1\r\n" + host +
               "Content-Type: text/xml\r\nTransfer-Encoding: " + coding +
               "\r\nConnection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    };
    auto upgrade = [](const std::string& headers) {
        return "GET / HTTP/1.1\r\n" + headers +
               "Upgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    };
    struct Case {
        const char* what;
        std::string request;
        unsigned status;
    } cases[] = {
        {"one listed Origin", post(host + listed), 200},
        {"chunked", chunked("chunked"), 200},
        {"chunked, any letter case", chunked("Chunked"), 200},
        {"an upgrade", upgrade(host + listed), 101},
        {"listed Origin, then a foreign one", post(host + listed + foreign), 400},
        {"foreign Origin, then a listed one", post(host + foreign + listed), 400},
        {"the listed Origin twice", post(host + listed + listed), 400},
        {"Origin around Host", post(listed + host + foreign), 400},
        {"this machine, then another Host", post(host + evilHost + listed), 400},
        {"another Host, then this machine", post(evilHost + host), 400},
        {"Host twice", post(host + host), 400},
        {"xchunked", chunked("xchunked"), 400},
        {"gzip, chunked", chunked("gzip, chunked"), 400},
        {"chunked, identity", chunked("chunked, identity"), 400},
        {"identity", chunked("identity"), 400},
        {"chunked and chunked", chunked("chunked\r\nTransfer-Encoding: chunked"), 400},
        {"chunked, then a length", chunked("chunked\r\nContent-Length: 5"), 400},
        {"a length, then chunked",
         "POST / HTTP/1.1\r\n" + host +
             "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         400},
        {"an upgrade from two Origins", upgrade(host + listed + foreign), 400},
        {"an upgrade naming two Hosts", upgrade(host + evilHost + listed), 400},
    };
    int served = 0;
    for (const Case& c : cases) {
        HttpResponse response = HttpRaw(port, c.request);
        EXPECT_EQ(response.result_int(), c.status) << c.what;
        if (c.status == 400) {
            EXPECT_EQ(response.body(), "") << c.what;
            // Holds even where the listed origin came first: a request with two origins gets no
            // permission for either of them.
            EXPECT_EQ(std::string(response[http::field::access_control_allow_origin]), "")
                << c.what;
        } else if (c.status == 200) {
            EXPECT_EQ(response.body(), Bracketed("hello")) << c.what;
            ++served;
        }
    }
    // Three rows expect 200, so three calls are due. The accepted upgrade sends no message and
    // adds none.
    EXPECT_EQ(state.calls, served) << "nothing refused reached a handler";
    // Five rows repeat Origin and four repeat Host, but each of these reasons is logged once.
    EXPECT_EQ(LinesWith("拒绝网页请求: 请求头 Origin 出现了不止一次"), 1u);
    EXPECT_EQ(LinesWith("拒绝网页请求: 请求头 Host 出现了不止一次"), 1u);
    EXPECT_EQ(LinesWith("拒绝网页请求: Transfer-Encoding 不是 chunked"), 1u);
    EXPECT_EQ(LinesWith("拒绝网页请求: Transfer-Encoding 或 Content-Length 有误"), 1u);
}

TEST_F(WebDoorTest, WebSocketMessagesTheRawPortWouldNotTakeEndTheConnection) {
    struct Case {
        const char* what;
        std::function<void(WebSocketClient&)> send;
        unsigned closeCode;
    } cases[] = {
        {"too large", [](WebSocketClient& ws) { ws.Send(std::string(16385, 'a')); },
         unsigned(websocket::close_code::too_big)},
        {"binary", [](WebSocketClient& ws) { ws.SendBinary("<x/>"); },
         unsigned(websocket::close_code::unknown_data)},
        {"a failing handler", [](WebSocketClient& ws) { ws.Send("throw"); },
         unsigned(websocket::close_code::internal_error)},
    };
    for (const Case& c : cases) {
        // Every row ends its connection, so each one needs a new client.
        WebSocketClient ws(port);
        c.send(ws);
        // The close frame is met while reading, so Read has to come before CloseCode is asked.
        EXPECT_EQ(ws.Read(), std::nullopt) << c.what << ": no answer";
        EXPECT_EQ(ws.CloseCode(), c.closeCode) << c.what;
    }
    // The size and the message kind are judged before a handler is chosen, so those two rows leave
    // no call behind.
    EXPECT_EQ(state.calls, 1) << "only the failing handler was called";
    WebSocketClient after(port);
    after.Send("after");
    EXPECT_EQ(after.Read(), Bracketed("after")) << "the door goes on";
}

TEST_F(WebDoorTest, AFragmentedMessageIsOneRequestAndAPingIsAnswered) {
    WebSocketClient ws(port);
    // Frames of 100 bytes, cut inside a multi-byte character.
    ws.Stream().auto_fragment(true);
    ws.Stream().write_buffer_bytes(100);
    // After 99 letters, the first of the character's three bytes fills the first frame and the
    // other two open the next. The text is valid UTF-8 only as a whole message, so checking frame
    // by frame would refuse it.
    std::string text = std::string(99, 'a') + "\xE4\xB8\xAD" + std::string(300, 'b');
    ws.Send(text);
    EXPECT_EQ(ws.Read(), Bracketed(text));
    ws.Ping();
    ws.Send("after ping");
    EXPECT_EQ(ws.Read(), Bracketed("after ping"));
    EXPECT_EQ(ws.Pongs(), 1) << "the pong came before the answer";
    EXPECT_EQ(state.calls, 2);
}

TEST_F(WebDoorTest, AnIdlePageIsPingedAndOneThatVanishedIsClosed) {
    Start({}, 1s);
    WebSocketClient vanished(port);
    WebSocketClient present(port);
    present.Send("before");
    EXPECT_EQ(present.Read(), Bracketed("before"));
    int pings = 0;
    // Beast calls this from within a read, so it has to be set before the long Read below; pings
    // that arrive there are both counted and answered.
    present.Stream().control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
        if (kind == websocket::frame_type::ping)
            ++pings;
    });
    // Reading answers the pings: the page stays, long past the read bound,
    // until its own wait runs out.
    EXPECT_EQ(present.Read(4), std::nullopt);
    // A timeout shows that the client's own wait ended the read. Had the door closed the
    // connection, another error would stand here.
    EXPECT_EQ(present.ReadError(), boost::beast::error::timeout) << present.ReadError().message();
    EXPECT_GE(pings, 3);
    // The page that never read never answered: closed, without a close frame
    // it would not read either.
    int fd = boost::beast::get_lowest_layer(vanished.Stream()).socket().native_handle();
    // The socket is watched from outside, because a read through the WebSocket stream would answer
    // the pings and keep the page alive. The poll itself returns at once and WaitFor repeats it;
    // POLLRDHUP reports that the other side has ended its sending.
    EXPECT_TRUE(WaitFor([&] {
        pollfd watch{fd, POLLRDHUP, 0};
        return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLRDHUP | POLLHUP)) != 0;
    }));
    WebSocketClient after(port);
    after.Send("after");
    EXPECT_EQ(after.Read(), Bracketed("after"));
}

TEST_F(WebDoorTest, AnHttpRequestNotReadWholeWithinTheReadBoundIsClosed) {
    Start({}, 1s);
    namespace net = boost::asio;
    net::io_context io;
    auto connect = [&] {
        auto socket = std::make_unique<net::ip::tcp::socket>(io);
        socket->connect({net::ip::make_address_v4("127.0.0.1"), port});
        return socket;
    };
    // Three ways of being idle: nothing sent at all, a head that never reaches its empty line, and
    // a connection kept open after complete requests.
    auto silent = connect();
    auto half = connect();
    net::write(*half, net::buffer(std::string("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
    // Kept alive: answered twice, then idle.
    auto kept = connect();
    for (const char* body : {"one", "two"}) {
        // Version 11 is HTTP/1.1, where a connection stays open unless one side says otherwise, so
        // the second body can use the same socket.
        http::request<http::string_body> request(http::verb::post, "/", 11);
        request.set(http::field::host, "127.0.0.1");
        request.set(http::field::content_type, "text/xml");
        request.body() = body;
        request.prepare_payload();
        http::write(*kept, request);
        // A new buffer for each answer loses nothing: the next request goes out only after this
        // answer was read, so no bytes of a later one can be in it.
        boost::beast::flat_buffer buffer;
        HttpResponse answer;
        http::read(*kept, buffer, answer);
        EXPECT_EQ(answer.body(), Bracketed(body));
    }
    auto closed = [](net::ip::tcp::socket& socket) {
        pollfd watch{socket.native_handle(), POLLRDHUP, 0};
        return ::poll(&watch, 1, 0) == 1 && (watch.revents & (POLLRDHUP | POLLHUP)) != 0;
    };
    EXPECT_TRUE(WaitFor([&] { return closed(*silent) && closed(*half) && closed(*kept); }));
    // Only "one" and "two" were complete; the silent and the half-sent connection never became a
    // request.
    EXPECT_EQ(state.calls, 2);
    EXPECT_EQ(LinesWith("请求未在 1 秒内收完，连接已关闭: 127.0.0.1（HTTP）"), 1u)
        << "one line per address and minute";
}

TEST_F(WebDoorTest, APageThatLeavesWhileItsRequestWaitsForTheDeviceGetsNothingRun) {
    TServerOptions options;
    // To the server a plain close first looks like a client that has merely finished sending. The
    // grace for such clients is set to zero, so the ones that leave count as gone right away.
    options.halfCloseGrace = 0s;
    Start(options);
    auto holder = HoldTheDevice();
    WebSocketClient closed(port);
    WebSocketClient reset(port);
    closed.Send("dev-closed");
    reset.Send("dev-reset");
    // An HTTP caller that gives up: its connection ends while it waits.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket posting(io);
    posting.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                          "text/xml\r\nContent-Length: 8\r\n\r\ndev-http";
    boost::asio::write(posting, boost::asio::buffer(request));
    // Queued for the device behind the holder, not merely taken by the door:
    // the door hands a request on to the raw port's path on its own time.
    ASSERT_TRUE(WaitFor([&] { return server->Status().waiting == 3; }));
    // The three that wait plus the holder's, which is running and so is not among the waiting.
    ASSERT_EQ(server->WebRequestsDue(), 4u);
    // The three leave in different ways: the HTTP caller closes its TCP socket, one page closes
    // the WebSocket, the other resets it.
    posting.close();
    closed.Close();
    reset.Reset();
    WebSocketClient fresh(port);
    fresh.Send("dev-fresh");
    // The door has let go of the three that left, and holds the fresh one.
    ASSERT_TRUE(WaitFor([&] { return server->WebRequestsDue() == 2; }));
    // The device is freed only after the door has dropped the three; released earlier, their
    // requests could have started before their leaving was noticed.
    state.Release();
    EXPECT_EQ(holder->Read(), Bracketed("dev-wait"));
    EXPECT_EQ(fresh.Read(), Bracketed("dev-fresh"));
    EXPECT_EQ(state.calls, 2) << "only the holder and the fresh request reached the handler";
    EXPECT_EQ(LinesWith("客户端已断开，未执行: dev-closed（WebSocket）"), 1u);
    EXPECT_EQ(LinesWith("客户端已断开，未执行: dev-reset（WebSocket）"), 1u);
    EXPECT_EQ(LinesWith("客户端已断开，未执行: dev-http（HTTP）"), 1u);
}

TEST_F(WebDoorTest, AFullDeviceQueueOrAnExpiredWaitIsServiceUnavailable) {
    TServerOptions options;
    // The held request is running and does not take up the queue, so one place is left: "dev-late"
    // fills it and "dev-overflow" finds none.
    options.deviceQueueLimit = 1;
    options.deviceWait = 200ms;
    Start(options);
    auto holder = HoldTheDevice();
    WebSocketClient late(port);
    late.Send("<dev-late/>");
    ASSERT_TRUE(WaitFor([&] { return server->WebRequestsDue() == 2; }));
    // Sent while "dev-late" still has the only place, which it gives up after 200 ms.
    HttpResponse overflow = HttpPost(port, "<dev-overflow/>");
    EXPECT_EQ(overflow.result_int(), 503u);
    EXPECT_EQ(overflow.body(), "");
    EXPECT_EQ(late.Read(), std::nullopt) << "the wait ran out";
    // HTTP reports an unavailable device as status 503; an open WebSocket has no status to send,
    // so its connection is closed with a code instead.
    EXPECT_EQ(late.CloseCode(), unsigned(websocket::close_code::internal_error));
    EXPECT_EQ(LinesWith("设备队列已满"), 1u);
    EXPECT_EQ(LinesWith("请求等待设备超时，未执行即关闭: <dev-late/>（WebSocket）"), 1u);
}

TEST_F(WebDoorTest, AStopAnswersWhatRunsAndClosesTheIdle) {
    WebSocketClient idle(port);
    WebSocketClient busy(port);
    busy.Send("wait");
    ASSERT_TRUE(state.WaitForWaiting(1));
    // The stop runs on a thread of its own because it waits for the busy request, which can finish
    // only when this thread calls Release.
    std::thread stopping([&] { server->Deactivate(5s); });
    // Read before the release: an idle page is closed at once and does not wait for the request
    // that is still running.
    EXPECT_EQ(idle.Read(), std::nullopt);
    EXPECT_EQ(idle.CloseCode(), unsigned(websocket::close_code::going_away));
    state.Release();
    EXPECT_EQ(busy.Read(), Bracketed("wait"));
    stopping.join();
    // The server must not be destroyed before the stopping thread has been joined. TearDown finds
    // no server then and skips its own stop.
    server.reset();
}

TEST_F(WebDoorTest, AllowedClientsHoldsForTheWebDoorToo) {
    // Start offers no way to pass a client filter, so the server from SetUp is replaced here by
    // hand.
    server->Deactivate();
    server = std::make_unique<TRequestServer>(
        [this] { return std::make_unique<EchoHandler>(state); }, log.Sink());
    server->Activate(0);
    std::vector<std::string> rejected;
    TWebDoorSetup setup;
    // An IPv6 entry lets no IPv4 client in.
    setup.filter =
        std::make_shared<TClientFilter>(TClientFilter::FromList("127.0.0.1, ::/0", rejected));
    server->ActivateWeb(0, setup);
    // Another loopback address stands for another machine.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket stranger(io);
    stranger.open(boost::asio::ip::tcp::v4());
    stranger.bind({boost::asio::ip::make_address_v4("127.0.0.2"), 0});
    stranger.connect({boost::asio::ip::make_address_v4("127.0.0.1"), server->WebPort()});
    std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                          "Content-Length: 5\r\n\r\nhello";
    boost::system::error_code ec;
    // The door may have closed the connection already, so an error of this write decides nothing;
    // the read below overwrites ec and is the actual check.
    boost::asio::write(stranger, boost::asio::buffer(request), ec);
    char byte;
    stranger.read_some(boost::asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec) << "closed without an answer";
    EXPECT_EQ(HttpPost(server->WebPort(), "ok").body(), Bracketed("ok"));
    EXPECT_EQ(state.calls, 1);
    EXPECT_EQ(LinesWith("拒绝连接: 127.0.0.2 不在 AllowedClients 允许的地址中"), 1u);
}

namespace {

// A masked text frame of one whole message, as a page's browser sends it;
// written by hand so that the test decides where the bytes part.
std::string MaskedTextFrame(const std::string& payload) {
    // A client has to mask its frames. The key travels in the frame and the door undoes the mask
    // with it, so a fixed one serves here.
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    std::string frame;
    // The final-fragment bit and the opcode for text: the message is complete in this one frame.
    frame += char(0x81);
    if (payload.size() < 126) {
        frame += char(0x80 | payload.size());
    } else {
        // From 126 bytes on, the length field holds 126 and the real length follows in two bytes,
        // high byte first: 1522 becomes 0x05 0xF2. The 64-bit form is not written, so a payload
        // must stay below 65536 bytes.
        frame += char(0x80 | 126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xff);
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        frame += char(payload[i] ^ mask[i % 4]);
    return frame;
}

} // namespace

TEST_F(WebDoorTest, AMessageWhoseHeaderWaitsAtTheEndOfTheReadBufferIsReadWhole) {
    // A page that sends its next message right behind the last one: the
    // door's first read takes the whole first message and the start of the
    // next one's header, which then waits at the very end of the stream's
    // read buffer (1536 bytes) while its answer goes out. The rest comes
    // later; none of the bytes may be lost between the two.
    WebSocketClient page(port);
    std::string first = MaskedTextFrame(std::string(1522, 'a'));
    std::string second = MaskedTextFrame(std::string(200, 'b'));
    // Two bytes, two of extended length, four of mask and 1522 of payload. That leaves 6 bytes of
    // the read buffer, which take 6 of the second frame's 8 header bytes and split its mask.
    ASSERT_EQ(first.size(), 1530u);
    constexpr size_t ReadBuffer = 1536;
    // Writing to the TCP socket beneath the WebSocket stream keeps Beast from framing these bytes
    // a second time.
    auto& socket = page.Stream().next_layer().socket();
    boost::asio::write(socket,
                       boost::asio::buffer(first + second.substr(0, ReadBuffer - first.size())));
    EXPECT_EQ(page.Read(), Bracketed(std::string(1522, 'a')));
    // Sent only after the first answer was read, so the door has to keep the 6 early bytes across
    // a complete answer and join them with these.
    boost::asio::write(socket, boost::asio::buffer(second.substr(ReadBuffer - first.size())));
    EXPECT_EQ(page.Read(), Bracketed(std::string(200, 'b')));
}
