// The web door of the built programs, as a browser on the desk reaches it:
// the demo page in headless Chromium, and many idle pages at once.
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/WebClient.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;
namespace fs = std::filesystem;
namespace net = boost::asio;
using tcp = net::ip::tcp;

extern char** environ;

namespace {

std::string TodaysLog(const TempDir& dir) {
    std::string file = dir.File(TDateTime::Now().FormatCompactDate() + ".LOG");
    return FileExists(file) ? GbkToUtf8(ReadFile(file)) : "";
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A tiny static server on loopback: every GET is answered with the demo
// page, as a web server of the PMS would serve its own page.
class PageServer {
public:
    PageServer() : acceptor_(io_, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0)) {
        page_ = ReadFile(TAVREL_DEMO_DIR "/index.html");
        Accept();
        thread_ = std::thread([this] { io_.run(); });
    }
    ~PageServer() {
        io_.stop();
        thread_.join();
    }
    std::string Origin() const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }

private:
    void Accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            if (ec)
                return;
            auto stream = std::make_shared<boost::beast::tcp_stream>(std::move(socket));
            auto buffer = std::make_shared<boost::beast::flat_buffer>();
            auto request = std::make_shared<http::request<http::empty_body>>();
            http::async_read(
                *stream, *buffer, *request,
                [this, stream, buffer, request](boost::system::error_code ec, std::size_t) {
                    if (ec)
                        return;
                    auto response =
                        std::make_shared<HttpResponse>(http::status::ok, request->version());
                    response->set(http::field::content_type, "text/html; charset=utf-8");
                    response->body() = page_;
                    response->keep_alive(false);
                    response->prepare_payload();
                    http::async_write(*stream, *response,
                                      [stream, response](boost::system::error_code, std::size_t) {
                                          stream->socket().shutdown(tcp::socket::shutdown_send);
                                      });
                });
            Accept();
        });
    }

    net::io_context io_;
    tcp::acceptor acceptor_;
    std::string page_;
    std::thread thread_;
};

// Headless Chromium, driven over its DevTools protocol through a Beast
// WebSocket. Skips the test where it cannot start.
class Browser {
public:
    explicit Browser(const TempDir& dir) : log_(dir.File("chromium.log")) {
        fs::create_directories(dir.File("chromium-profile"));
        std::vector<std::string> args = {"chromium",
                                         "--headless",
                                         "--no-sandbox",
                                         "--disable-gpu",
                                         "--no-first-run",
                                         "--disable-extensions",
                                         "--remote-debugging-address=127.0.0.1",
                                         "--remote-debugging-port=0",
                                         "--user-data-dir=" + dir.File("chromium-profile"),
                                         "about:blank"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // Its own group, so that its helper processes end with it.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawnp(&pid_, "chromium", &actions, &attributes, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    ~Browser() {
        page_.reset();
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGTERM);
        if (!WaitFor([&] { return ::waitpid(pid_, nullptr, WNOHANG) == pid_; })) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Connects to a new tab; false (with what Chromium said) when it never
    // offered its DevTools port.
    bool Open(std::string& why) {
        static const std::regex listening(R"(DevTools listening on ws://127\.0\.0\.1:(\d+)/)");
        std::smatch match;
        std::string said;
        bool up = pid_ > 0 && WaitFor(
                                  [&] {
                                      said = FileExists(log_) ? ReadFile(log_) : "";
                                      return std::regex_search(said, match, listening);
                                  },
                                  std::chrono::seconds(60));
        if (!up) {
            why = pid_ > 0 ? said : "chromium could not be started";
            return false;
        }
        uint16_t port = static_cast<uint16_t>(std::stoi(match[1]));
        HttpResponse tab =
            HttpCall(port, http::verb::put, "", {"", "", "/json/new?about:blank"}, {});
        static const std::regex page(
            R"re("webSocketDebuggerUrl"\s*:\s*"ws://[^/]+(/devtools/page/[^"]+)")re");
        std::smatch url;
        if (!std::regex_search(tab.body(), url, page)) {
            why = "no tab: " + tab.body();
            return false;
        }
        page_ = std::make_unique<WebSocketClient>(port, WebCaller{"", "", url[1]});
        return true;
    }

    // Loads `url` and waits until the page's script has run.
    bool Load(const std::string& url) {
        Call("Page.navigate", R"({"url":")" + url + R"("})");
        return WaitFor(
            [&] {
                return Evaluate("document.readyState === 'complete' && "
                                "document.getElementById('read') !== null ? 'ready' : ''") ==
                       "ready";
            },
            std::chrono::seconds(20));
    }

    // Clicks the button `button` and returns the texts of `shown` (element
    // ids) once the status `status` no longer says it is busy, each
    // separated by '|'.
    std::string Click(const std::string& button, const std::string& status,
                      const std::vector<std::string>& shown) {
        std::string texts;
        for (const std::string& id : shown)
            texts += (texts.empty() ? "" : " + '|' + ") + std::string("document.getElementById('") +
                     id + "').textContent";
        return Evaluate("(async () => { document.getElementById('" + button +
                        "').click(); const start = Date.now(); while (Date.now() - start < 20000 "
                        "&& (document.getElementById('" +
                        status +
                        "').textContent.includes('\\u2026'))) await new Promise(r => "
                        "setTimeout(r, 20)); return " +
                        texts + "; })()");
    }

private:
    // The value of a JavaScript expression (a promise is awaited), as text.
    std::string Evaluate(const std::string& expression) {
        // Percent-encoded by the page, so that the protocol's JSON carries
        // ASCII only.
        std::string wrapped = "Promise.resolve(" + expression + ").then(encodeURIComponent)";
        std::string escaped;
        for (char ch : wrapped)
            escaped += ch == '"'    ? std::string("\\\"")
                       : ch == '\\' ? std::string("\\\\")
                                    : std::string(1, ch);
        std::string reply =
            Call("Runtime.evaluate",
                 R"({"expression":")" + escaped + R"(","awaitPromise":true,"returnByValue":true})");
        static const std::regex value(R"re("value"\s*:\s*"([^"]*)")re");
        std::smatch match;
        if (!std::regex_search(reply, match, value))
            return "";
        std::string text;
        std::string encoded = match[1];
        for (size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '%' && i + 2 < encoded.size()) {
                text += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                text += encoded[i];
            }
        }
        return text;
    }
    // Sends a command and returns its reply, skipping the events between.
    std::string Call(const std::string& method, const std::string& params) {
        int id = ++lastId_;
        page_->Send(R"({"id":)" + std::to_string(id) + R"(,"method":")" + method +
                    R"(","params":)" + params + "}");
        const std::string mark = R"("id":)" + std::to_string(id) + ",";
        for (;;) {
            std::optional<std::string> message = page_->Read(30);
            if (!message)
                return "";
            if (message->find(mark) != std::string::npos)
                return *message;
        }
    }

    std::string log_;
    pid_t pid_ = -1;
    std::unique_ptr<WebSocketClient> page_;
    int lastId_ = 0;
};

// A kind's program in a folder of its own, listening on its raw port and
// its web door, allowing `origin`.
struct Host {
    TempDir dir;
    uint16_t port = FreePort();
    uint16_t webPort = FreePort();
    std::unique_ptr<ProgramProcess> program;

    void Start(const char* name, const char* kind, const std::string& origin) {
        WriteFile(dir.File("Option.ini"), std::string("[SysOption]\r\n") + kind +
                                              "PortNo=" + std::to_string(port) + "\r\n" + kind +
                                              "WebPortNo=" + std::to_string(webPort) +
                                              "\r\nAllowedOrigins=" + origin + "\r\n");
        program =
            std::make_unique<ProgramProcess>(std::string(TAVREL_BIN_DIR "/") + name, dir.Path());
        ASSERT_TRUE(program->WaitListening(port));
        ASSERT_TRUE(program->WaitListening(webPort));
    }
};

} // namespace

TEST(WebDoorProgram, TheDemoPageReadsAndIssuesInABrowserFromAListedOriginOnly) {
    PageServer listed;
    PageServer unlisted;
    Host police;
    WriteFile(police.dir.File("termb-sim.ini"),
              "[Card]\nName=王五\nSex=女\nNation=汉\n"
              "Birthday=19900202\nAddress=上海市\nIDCode=310101199002020022\n");
    fs::create_symlink(TAVREL_BIN_DIR "/libtermb-sim.so", police.dir.File("libtermb.so"));
    ASSERT_NO_FATAL_FAILURE(police.Start("tavrel-interface", "Police", listed.Origin()));
    Host doorlock;
    std::string create =
        TAVREL_BIN_DIR "/tavrel-admin create-database " + doorlock.dir.Path() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(create.c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(doorlock.Start("tavrel-doorlock-sim", "Doorlock", listed.Origin()));

    TempDir browserDir;
    Browser browser(browserDir);
    std::string why;
    if (!browser.Open(why))
        GTEST_SKIP() << "headless Chromium did not start here: " << why;
    const std::string query = "/?police=" + std::to_string(police.webPort) +
                              "&doorlock=" + std::to_string(doorlock.webPort);

    ASSERT_TRUE(browser.Load(listed.Origin() + query));
    EXPECT_EQ(browser.Click("read", "read-status",
                            {"read-status", "guest-Name", "guest-GenderID", "guest-IdCardNo"}),
              "读卡成功|王五|女|310101199002020022");
    std::string issued = browser.Click("issue", "issue-status", {"issue-status"});
    EXPECT_NE(issued.find("发卡成功"), std::string::npos) << issued;
    EXPECT_NE(issued.find("代码 200"), std::string::npos) << issued;

    ASSERT_TRUE(browser.Load(unlisted.Origin() + query));
    std::string refusedRead = browser.Click("read", "read-status", {"read-status", "guest-Name"});
    EXPECT_EQ(refusedRead.rfind("读卡失败", 0), 0u) << refusedRead;
    EXPECT_EQ(refusedRead.substr(refusedRead.find('|')), "|") << "no guest shown";
    std::string refusedIssue = browser.Click("issue", "issue-status", {"issue-status"});
    EXPECT_EQ(refusedIssue.rfind("发卡失败", 0), 0u) << refusedIssue;

    const std::string refusal = "拒绝网页请求: 来源 " + unlisted.Origin() + " 不在 AllowedOrigins";
    EXPECT_EQ(Count(TodaysLog(police.dir), refusal), 1u);
    EXPECT_EQ(Count(TodaysLog(doorlock.dir), refusal), 1u);
    EXPECT_EQ(Count(TodaysLog(police.dir), "收到消息"), 1u) << "one read reached the reader";
    EXPECT_EQ(Count(TodaysLog(doorlock.dir), "收到消息"), 1u) << "one card was issued";
}

TEST(WebDoorProgram, AThousandIdleWebSocketsAreHeldAtABoundedCostEach) {
    // Each client of this process holds a few descriptors of its own.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max < 8192)
        GTEST_SKIP() << "too few descriptors allowed here for a thousand clients";
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    Host member;
    ASSERT_NO_FATAL_FAILURE(member.Start("tavrel-member-sim", "Member", ""));
    // Resident anonymous memory: what connections cost. The program's file
    // pages come and go with the page cache of a busy machine.
    auto rss = [&] {
        std::ifstream status("/proc/" + std::to_string(member.program->Pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("RssAnon:", 0) == 0)
                return std::stol(line.substr(8)) * 1024;
        return 0L;
    };
    constexpr int Clients = 1000;
    const std::string ReadRequest =
        "<MemberRequest type=\"ReadMemberCard\"><RequestID>2</RequestID><ReadFlag>1</ReadFlag>"
        "</MemberRequest>";
    // What a connection costs the server once it settled: measured after a
    // request on a fresh connection of each kind was answered, again until
    // that changes the memory no more (a busy machine may delay what the
    // program does once).
    auto settle = [&] {
        long last = -1;
        for (int round = 0; round < 10; ++round) {
            EXPECT_NE(Exchange(member.port, ReadRequest), "");
            WebSocketClient page(member.webPort);
            page.Send(ReadRequest);
            EXPECT_TRUE(page.Read());
            page.Close();
            long now = rss();
            if (now == last)
                break;
            last = now;
        }
        return last;
    };
    long before = settle();
    std::vector<std::unique_ptr<TestClient>> raw;
    for (int i = 0; i < Clients; ++i)
        raw.push_back(std::make_unique<TestClient>(member.port));
    long withRaw = settle();
    raw.clear();
    // The pages are counted from here: what the raw port keeps of its
    // connections is not theirs.
    long beforePages = settle();
    std::vector<std::unique_ptr<WebSocketClient>> pages;
    for (int i = 0; i < Clients; ++i)
        pages.push_back(std::make_unique<WebSocketClient>(member.webPort));
    long withPages = settle();
    long perRaw = std::max(0L, withRaw - before) / Clients;
    long perPage = std::max(0L, withPages - beforePages) / Clients;
    std::cout << "server memory per idle connection: raw " << perRaw << " bytes, WebSocket "
              << perPage << " bytes\n";
    // A page idle between messages holds its socket and a small record, as
    // a raw client that sent nothing does: the raw port's bound.
    constexpr long PerPageBound = 1024;
    EXPECT_LE(perPage, PerPageBound) << "raw costs " << perRaw;
    // And they are all still served.
    pages.front()->Send(ReadRequest);
    EXPECT_TRUE(pages.front()->Read());
    pages.back()->Send(ReadRequest);
    EXPECT_TRUE(pages.back()->Read());
}
