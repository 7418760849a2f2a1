// Load generator for the request servers: many PMS clients at once, each
// connecting, sending one request and its NUL, reading up to the NUL and
// closing, over and over. With --door websocket each client instead keeps
// one WebSocket to the web door and sends one message after another; with
// --door http it POSTs one request after another on one keep-alive
// connection. It speaks only to 127.0.0.1, and every run is bounded both in
// requests and in time.
//
//   tavrel-loadgen --port P [--clients N] [--seconds S] [--requests R]
//                  [--warmup S] [--request TEXT | --file F] [--idle M]
//                  [--server-pid PID] [--timeout S] [--door raw|websocket|http]
//   tavrel-loadgen --port P --first-answer-since NS [--seconds S] [--request TEXT]
//
// The result is one line of key=value pairs, so that scripts can read it.
// Boost 1.74's awaitable.hpp uses std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <vector>

namespace {

// Boost.Asio, which Boost.Beast needs for the web doors.
namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Hard caps, whatever the command line says: the tool must always stop.
constexpr double MaxSeconds = 600;
constexpr uint64_t MaxRequests = 100'000'000;
constexpr int MaxClients = 4096;
constexpr int MaxIdle = 19'000;
// Idle connections are opened this many at a time, so as not to overrun the
// server's listen backlog.
constexpr int IdleConnectsInFlight = 256;

struct Options {
    uint16_t port = 0;
    int clients = 1;
    double seconds = 5;
    uint64_t requests = 10'000'000;
    double warmup = 0.5;
    std::string request = "<Request/>";
    int idle = 0;
    int serverPid = 0;
    std::string door = "raw";
    double timeout = 10;
    std::optional<int64_t> firstAnswerSince; // ns since the epoch
};

[[noreturn]] void Usage(const std::string& problem) {
    std::cerr
        << "tavrel-loadgen: " << problem << "\n"
        << "usage: tavrel-loadgen --port P [--clients N] [--seconds S] [--requests R]\n"
           "                      [--warmup S] [--request TEXT | --file F] [--idle M]\n"
           "                      [--server-pid PID] [--timeout S]\n"
           "       tavrel-loadgen --port P --first-answer-since NS [--seconds S] [--request "
           "TEXT]\n"
           "Speaks only to 127.0.0.1. Prints one line: rps, latency percentiles (us), errors.\n";
    std::exit(64);
}

template <typename T> T Number(const std::string& text, const char* name) {
    T value{};
    if constexpr (std::is_floating_point_v<T>) {
        try {
            size_t used = 0;
            value = static_cast<T>(std::stod(text, &used));
            if (used == text.size() && std::isfinite(value))
                return value;
        } catch (const std::exception&) {
        }
    } else {
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size())
            return value;
    }
    Usage(std::string("bad number for ") + name + ": " + text);
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--door")
            o.door = value();
        else if (arg == "--port")
            o.port = Number<uint16_t>(value(), "--port");
        else if (arg == "--clients")
            o.clients = Number<int>(value(), "--clients");
        else if (arg == "--seconds")
            o.seconds = Number<double>(value(), "--seconds");
        else if (arg == "--requests")
            o.requests = Number<uint64_t>(value(), "--requests");
        else if (arg == "--warmup")
            o.warmup = Number<double>(value(), "--warmup");
        else if (arg == "--request")
            o.request = value();
        else if (arg == "--file") {
            std::ifstream in(value(), std::ios::binary);
            if (!in)
                Usage("cannot read " + arg);
            o.request.assign(std::istreambuf_iterator<char>(in), {});
        } else if (arg == "--idle")
            o.idle = Number<int>(value(), "--idle");
        else if (arg == "--server-pid")
            o.serverPid = Number<int>(value(), "--server-pid");
        else if (arg == "--timeout")
            o.timeout = Number<double>(value(), "--timeout");
        else if (arg == "--first-answer-since")
            o.firstAnswerSince = Number<int64_t>(value(), "--first-answer-since");
        else
            Usage("unknown argument " + arg);
    }
    if (o.port == 0)
        Usage("--port is required");
    if (o.door != "raw" && o.door != "websocket" && o.door != "http")
        Usage("--door must be raw, websocket or http");
    if (o.clients < 0 || o.clients > MaxClients)
        Usage("--clients must be 0.." + std::to_string(MaxClients));
    if (o.idle < 0 || o.idle > MaxIdle)
        Usage("--idle must be 0.." + std::to_string(MaxIdle));
    if (o.seconds <= 0 || o.seconds > MaxSeconds)
        Usage("--seconds must be in (0, 600]");
    if (o.warmup < 0 || o.warmup >= o.seconds)
        Usage("--warmup must be below --seconds");
    if (o.timeout <= 0 || o.timeout > MaxSeconds)
        Usage("--timeout must be in (0, 600]");
    o.requests = std::min(o.requests, MaxRequests);
    return o;
}

Clock::duration Seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Each connection holds a descriptor: as many as the hard limit allows.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// --- the server process, seen from /proc ----------------------------------

std::optional<long> ResidentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return std::nullopt;
}

long OpenDescriptors(int pid) {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
    if (ec)
        return -1;
    return static_cast<long>(std::distance(it, std::filesystem::directory_iterator()));
}

// --- one request ------------------------------------------------------------

enum class Outcome { Answered, ConnectFailed, WriteFailed, NoAnswer, TimedOut };

// One client: Start runs one request and reports its outcome; the callback
// may start the next. The caller keeps the object alive until the
// io_context has stopped running.
class Client {
public:
    using Done = std::function<void(Outcome, Clock::duration)>;
    virtual ~Client() = default;
    virtual void Start(Done done) = 0;
    // Stops whatever is in flight without reporting it.
    virtual void Abandon() = 0;
};

// One client connection at a time: connect, send, read up to the NUL, close.
class Exchange final : public Client {
public:
    Exchange(asio::io_context& io, const tcp::endpoint& server, const std::string& request,
             Clock::duration timeout)
        : io_(io), socket_(io), timer_(io), server_(server), request_(request), timeout_(timeout) {}

    void Start(Done done) override {
        done_ = std::move(done);
        finished_ = false;
        // Handlers of an earlier exchange on this object may still be queued;
        // they see another generation and do nothing.
        uint64_t generation = ++generation_;
        started_ = Clock::now();
        socket_ = tcp::socket(io_);
        timer_.expires_after(timeout_);
        timer_.async_wait([this, generation](boost::system::error_code ec) {
            if (!ec && generation == generation_)
                Finish(Outcome::TimedOut);
        });
        socket_.async_connect(server_, [this, generation](boost::system::error_code ec) {
            if (Stale(generation))
                return;
            if (ec)
                return Finish(Outcome::ConnectFailed);
            static const char nul = '\0';
            std::array<asio::const_buffer, 2> parts{asio::buffer(request_), asio::buffer(&nul, 1)};
            asio::async_write(socket_, parts,
                              [this, generation](boost::system::error_code ec, size_t) {
                                  if (Stale(generation))
                                      return;
                                  if (ec)
                                      return Finish(Outcome::WriteFailed);
                                  Read(generation);
                              });
        });
    }

    void Abandon() override {
        finished_ = true;
        Close();
    }

private:
    bool Stale(uint64_t generation) const { return finished_ || generation != generation_; }

    void Read(uint64_t generation) {
        socket_.async_read_some(asio::buffer(buffer_),
                                [this, generation](boost::system::error_code ec, size_t n) {
                                    if (Stale(generation))
                                        return;
                                    if (std::memchr(buffer_.data(), '\0', n))
                                        return Finish(Outcome::Answered);
                                    if (ec) // closed before the NUL: the server refused to answer
                                        return Finish(Outcome::NoAnswer);
                                    Read(generation);
                                });
    }

    void Close() {
        boost::system::error_code ignored;
        timer_.cancel();
        socket_.close(ignored);
    }

    void Finish(Outcome outcome) {
        if (finished_)
            return;
        finished_ = true;
        Close();
        Clock::duration took = Clock::now() - started_;
        // The callback may start the next exchange on this very object.
        Done done = std::move(done_);
        done(outcome, took);
    }

    asio::io_context& io_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    tcp::endpoint server_;
    const std::string& request_;
    Clock::duration timeout_;
    Clock::time_point started_;
    Done done_;
    bool finished_ = true;
    uint64_t generation_ = 0;
    std::array<char, 4096> buffer_{};
};

// A page's client of the web door: one connection kept for all its
// requests, a WebSocket message or an HTTP POST each, through Boost.Beast.
class WebClient final : public Client {
public:
    WebClient(asio::io_context& io, const tcp::endpoint& server, const std::string& request,
              Clock::duration timeout, bool websocket)
        : io_(io), ws_(std::make_unique<TWebSocket>(io)), server_(server), request_(request),
          timeout_(timeout), websocket_(websocket) {}

    void Start(Done done) override {
        done_ = std::move(done);
        finished_ = false;
        started_ = Clock::now();
        Stream().expires_after(timeout_);
        if (!connected_)
            return Connect();
        websocket_ ? SendMessage() : Post();
    }
    void Abandon() override {
        finished_ = true;
        Stream().close();
    }

private:
    using TWebSocket = beast::websocket::stream<beast::tcp_stream>;
    beast::tcp_stream& Stream() { return beast::get_lowest_layer(*ws_); }

    void Connect() {
        Stream().async_connect(server_, [this](boost::system::error_code ec) {
            if (finished_)
                return;
            if (ec)
                return Finish(Outcome::ConnectFailed);
            Stream().socket().set_option(tcp::no_delay(true), ec);
            connected_ = true;
            if (!websocket_)
                return Post();
            ws_->async_handshake("127.0.0.1", "/", [this](boost::system::error_code ec) {
                if (finished_)
                    return;
                if (ec)
                    return Finish(Outcome::ConnectFailed);
                ws_->text(true);
                SendMessage();
            });
        });
    }
    void SendMessage() {
        ws_->async_write(asio::buffer(request_), [this](boost::system::error_code ec, size_t) {
            if (finished_)
                return;
            if (ec)
                return Finish(Outcome::WriteFailed);
            buffer_.clear();
            ws_->async_read(buffer_, [this](boost::system::error_code ec, size_t) {
                if (!finished_)
                    Finish(ec ? Outcome::NoAnswer : Outcome::Answered);
            });
        });
    }
    void Post() {
        post_ = {beast::http::verb::post, "/", 11};
        post_.set(beast::http::field::host, "127.0.0.1");
        post_.set(beast::http::field::content_type, "application/xml");
        post_.body() = request_;
        post_.prepare_payload();
        beast::http::async_write(Stream(), post_, [this](boost::system::error_code ec, size_t) {
            if (finished_)
                return;
            if (ec)
                return Finish(Outcome::WriteFailed);
            answer_ = {};
            beast::http::async_read(
                Stream(), buffer_, answer_, [this](boost::system::error_code ec, size_t) {
                    if (finished_)
                        return;
                    Finish(ec || answer_.result_int() != 200 ? Outcome::NoAnswer
                                                             : Outcome::Answered);
                });
        });
    }
    void Finish(Outcome outcome) {
        finished_ = true;
        if (outcome != Outcome::Answered) {
            // A broken connection is made anew for the next request; the old
            // one stays until the end, for handlers of it still queued.
            Stream().close();
            broken_.push_back(std::exchange(ws_, std::make_unique<TWebSocket>(io_)));
            connected_ = false;
        }
        Done done = std::move(done_);
        done(outcome, Clock::now() - started_);
    }
    asio::io_context& io_;
    std::unique_ptr<TWebSocket> ws_;
    std::vector<std::unique_ptr<TWebSocket>> broken_;
    tcp::endpoint server_;
    const std::string& request_;
    Clock::duration timeout_;
    bool websocket_;
    bool connected_ = false;
    bool finished_ = true;
    Clock::time_point started_;
    Done done_;
    beast::flat_buffer buffer_;
    beast::http::request<beast::http::string_body> post_;
    beast::http::response<beast::http::string_body> answer_;
};

// --- idle connections -------------------------------------------------------

// Connections that send nothing and are held open while the load runs.
class IdleConnections {
public:
    IdleConnections(asio::io_context& io, const tcp::endpoint& server) : io_(io), server_(server) {}

    // Opens `count` connections; runs the io_context until all have
    // connected or failed, or `limit` has passed.
    void Open(int count, Clock::duration limit) {
        sockets_.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            sockets_.emplace_back(io_);
        wanted_ = count;
        for (int i = 0; i < std::min(count, IdleConnectsInFlight); ++i)
            ConnectNext();
        io_.restart();
        io_.run_for(limit);
        io_.restart();
    }

    int Connected() const { return connected_; }
    int Failed() const { return failed_; }

    // Connections that the server has closed meanwhile.
    int Dropped() {
        int dropped = 0;
        char byte;
        for (auto& socket : sockets_) {
            if (!socket.is_open())
                continue;
            ssize_t n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                ++dropped;
        }
        return dropped;
    }

private:
    void ConnectNext() {
        if (next_ >= wanted_)
            return;
        tcp::socket& socket = sockets_[static_cast<size_t>(next_++)];
        socket.async_connect(server_, [this, &socket](boost::system::error_code ec) {
            if (ec) {
                ++failed_;
                boost::system::error_code ignored;
                socket.close(ignored);
            } else {
                ++connected_;
            }
            ConnectNext();
        });
    }

    asio::io_context& io_;
    tcp::endpoint server_;
    std::vector<tcp::socket> sockets_;
    int wanted_ = 0;
    int next_ = 0;
    int connected_ = 0;
    int failed_ = 0;
};

// Waits until the server holds `count` more descriptors than `before`, that
// is until it has accepted the idle connections, or `limit` has passed.
bool WaitAccepted(int pid, long before, int count, Clock::duration limit) {
    Clock::time_point end = Clock::now() + limit;
    asio::io_context io;
    asio::steady_timer pause(io);
    for (int polls = 0; polls < 100'000; ++polls) {
        if (OpenDescriptors(pid) >= before + count)
            return true;
        if (Clock::now() >= end)
            return false;
        pause.expires_after(std::chrono::milliseconds(20));
        pause.wait();
    }
    return false;
}

// --- results ----------------------------------------------------------------

double Percentile(const std::vector<uint32_t>& sorted, double p) {
    if (sorted.empty())
        return 0;
    // Nearest rank.
    auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(sorted.size())));
    return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

struct Tally {
    std::vector<uint32_t> latencies; // microseconds, completed in the measured window
    uint64_t completed = 0;          // answered, warm-up included
    uint64_t connectFailed = 0, writeFailed = 0, noAnswer = 0, timedOut = 0;

    uint64_t Errors() const { return connectFailed + writeFailed + noAnswer + timedOut; }
};

int RunLoad(const Options& o) {
    asio::io_context io;
    tcp::endpoint server(asio::ip::address_v4::loopback(), o.port);

    std::ostringstream line;
    IdleConnections idle(io, server);
    if (o.idle > 0) {
        long before = o.serverPid ? OpenDescriptors(o.serverPid) : 0;
        std::optional<long> rssBefore;
        if (o.serverPid)
            rssBefore = ResidentKiB(o.serverPid);
        idle.Open(o.idle, Seconds(std::min(60.0, o.timeout * 6)));
        line << "idle=" << o.idle << " idle_open=" << idle.Connected()
             << " idle_failed=" << idle.Failed();
        if (o.serverPid) {
            bool accepted = WaitAccepted(o.serverPid, before, idle.Connected(), Seconds(30));
            std::optional<long> rssIdle = ResidentKiB(o.serverPid);
            line << " idle_accepted=" << (accepted ? 1 : 0);
            if (rssBefore && rssIdle) {
                line << " rss_before_kib=" << *rssBefore << " rss_idle_kib=" << *rssIdle;
                if (idle.Connected() > 0)
                    line << " idle_bytes_each="
                         << (*rssIdle - *rssBefore) * 1024 / idle.Connected();
            }
        }
        line << ' ';
    }

    Tally tally;
    tally.latencies.reserve(1 << 20);
    Clock::time_point start = Clock::now();
    Clock::time_point measureFrom = start + Seconds(o.warmup);
    Clock::time_point deadline = start + Seconds(o.seconds);
    Clock::time_point measureTo = deadline;
    bool stopping = false;

    std::vector<std::unique_ptr<Client>> clients;
    asio::steady_timer stopTimer(io);
    auto stopAll = [&] {
        if (stopping)
            return;
        stopping = true;
        measureTo = std::min(measureTo, Clock::now());
        stopTimer.cancel();
        for (auto& c : clients)
            c->Abandon();
    };

    std::function<void(Client&)> next = [&](Client& exchange) {
        exchange.Start([&](Outcome outcome, Clock::duration took) {
            Clock::time_point now = Clock::now();
            switch (outcome) {
            case Outcome::Answered:
                ++tally.completed;
                // Counted by when it completed: a slow server whose answers take
                // longer than the warm-up still shows its true rate.
                if (now >= measureFrom && now <= measureTo) {
                    auto us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
                    tally.latencies.push_back(static_cast<uint32_t>(
                        std::min<int64_t>(us, std::numeric_limits<uint32_t>::max())));
                }
                break;
            case Outcome::ConnectFailed:
                ++tally.connectFailed;
                break;
            case Outcome::WriteFailed:
                ++tally.writeFailed;
                break;
            case Outcome::NoAnswer:
                ++tally.noAnswer;
                break;
            case Outcome::TimedOut:
                ++tally.timedOut;
                break;
            }
            if (stopping)
                return;
            if (tally.completed + tally.Errors() >= o.requests || now >= deadline)
                return stopAll();
            next(exchange);
        });
    };

    Clock::duration timeout = Seconds(o.timeout);
    for (int i = 0; i < o.clients; ++i) {
        if (o.door == "raw")
            clients.push_back(std::make_unique<Exchange>(io, server, o.request, timeout));
        else
            clients.push_back(
                std::make_unique<WebClient>(io, server, o.request, timeout, o.door == "websocket"));
    }
    if (o.clients > 0) {
        stopTimer.expires_at(deadline);
        stopTimer.async_wait([&](boost::system::error_code ec) {
            if (!ec)
                stopAll();
        });
        for (auto& c : clients)
            next(*c);
        // Bounded even if a callback were lost: the deadline plus one timeout.
        io.run_for(Seconds(o.seconds + o.timeout + 1));
        stopAll();
    }

    std::sort(tally.latencies.begin(), tally.latencies.end());
    double window = std::chrono::duration<double>(measureTo - measureFrom).count();
    double rps = window > 0 ? static_cast<double>(tally.latencies.size()) / window : 0;
    char numbers[256];
    std::snprintf(
        numbers, sizeof numbers, "rps=%.1f p50_us=%.0f p99_us=%.0f p999_us=%.0f errors=%llu", rps,
        Percentile(tally.latencies, 0.50), Percentile(tally.latencies, 0.99),
        Percentile(tally.latencies, 0.999), static_cast<unsigned long long>(tally.Errors()));
    line << numbers << " measured=" << tally.latencies.size() << " answered=" << tally.completed
         << " connect_errors=" << tally.connectFailed << " write_errors=" << tally.writeFailed
         << " unanswered=" << tally.noAnswer << " timeouts=" << tally.timedOut
         << " clients=" << o.clients << " door=" << o.door;
    if (o.idle > 0) {
        line << " idle_dropped=" << idle.Dropped();
        if (o.serverPid) {
            if (std::optional<long> rss = ResidentKiB(o.serverPid))
                line << " rss_after_kib=" << *rss;
        }
    }
    std::cout << line.str() << std::endl;
    return 0;
}

// Tries one request after another until the first is answered; reports the
// time from `since` (the moment the server was started) to that answer.
int RunFirstAnswer(const Options& o) {
    asio::io_context io;
    tcp::endpoint server(asio::ip::address_v4::loopback(), o.port);
    Exchange exchange(io, server, o.request, Seconds(o.timeout));
    asio::steady_timer pause(io);
    Clock::time_point deadline = Clock::now() + Seconds(o.seconds);
    std::optional<std::chrono::system_clock::time_point> answeredAt;
    int attempts = 0;
    constexpr int MaxAttempts = 100'000;

    std::function<void()> attempt = [&] {
        ++attempts;
        exchange.Start([&](Outcome outcome, Clock::duration) {
            if (outcome == Outcome::Answered) {
                answeredAt = std::chrono::system_clock::now();
                return;
            }
            if (Clock::now() >= deadline || attempts >= MaxAttempts)
                return;
            // Not listening yet: try again shortly.
            pause.expires_after(std::chrono::milliseconds(1));
            pause.async_wait([&](boost::system::error_code ec) {
                if (!ec)
                    attempt();
            });
        });
    };
    attempt();
    io.run_for(Seconds(o.seconds + o.timeout + 1));
    exchange.Abandon();

    if (!answeredAt) {
        std::cout << "first_answer_ms=none attempts=" << attempts << std::endl;
        return 1;
    }
    auto since = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(*o.firstAnswerSince)));
    double ms = std::chrono::duration<double, std::milli>(*answeredAt - since).count();
    char text[64];
    std::snprintf(text, sizeof text, "first_answer_ms=%.1f", ms);
    std::cout << text << " attempts=" << attempts << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options = ParseOptions(argc, argv);
    RaiseOpenFileLimit();
    try {
        if (options.firstAnswerSince)
            return RunFirstAnswer(options);
        return RunLoad(options);
    } catch (const std::exception& e) {
        std::cerr << "tavrel-loadgen: " << e.what() << "\n";
        return 1;
    }
}
