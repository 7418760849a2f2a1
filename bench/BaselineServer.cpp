// The least any server of this protocol must do, as the yardstick the real
// hosts are measured against: accept, read up to the NUL, write one fixed
// response and its NUL, close. One thread, one event loop, no handler, no log.
//
//   tavrel-baseline --port P [--response TEXT] [--lifetime SECONDS]
//   tavrel-baseline-reader --reader FOLDER --port P [...]
//   tavrel-baseline-driver --driver FOLDER --port P [...]
//
// It listens on 127.0.0.1 only and stops on SIGINT or SIGTERM, or by itself
// when its lifetime is over. Built as tavrel-baseline-reader it also reads
// one card per request, before answering, through the reader helper and the
// library in FOLDER, as the police driver does: the least any police server
// must do. Built as tavrel-baseline-driver it writes one member card per
// request through the driver helper and the simulated member-card module in
// FOLDER: the least any member-card server with its device in a helper
// process must do.
#include <asio.hpp>

#ifdef TAVREL_BASELINE_READER
#include "police/ReaderHostUnit.h"
#endif
#ifdef TAVREL_BASELINE_DRIVER
#include "driver/DriverHostUnit.h"
#include <tavrel/tavrel_driver.h>
#endif

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

namespace {

using asio::ip::tcp;

// The same limit as the real server: more than this before the NUL is refused.
constexpr size_t MaxRequestLength = 16384;

// About the size of a member-card answer, so that both write as much.
constexpr const char* DefaultResponse =
    "<DoorResponse><RequestID>1</RequestID><ResultCode>200</ResultCode><ResultMessage>"
    "\xE5\x86\x99\xE5\x8D\xA1\xE6\x88\x90\xE5\x8A\x9F</ResultMessage><CardNo>M0001</CardNo>"
    "<ExpireDate></ExpireDate><GuestName></GuestName><Score></Score><Password></Password>"
    "</DoorResponse>";

class Server;

// One accepted connection. While it waits for its request it holds no buffer:
// it waits for readability first and reads into the server's scratch space.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Server& server) : socket_(std::move(socket)), server_(server) {}
    void Start() { WaitForData(); }

private:
    void WaitForData();
    void OnReadable();
    void Answer();

    tcp::socket socket_;
    Server& server_;
    // Only a request that arrives in several pieces is kept here.
    std::string pending_;
};

class Server {
public:
    // `beforeAnswer` (may be empty) runs for every request before its answer.
    Server(asio::io_context& io, uint16_t port, std::string response,
           std::function<void()> beforeAnswer)
        : io_(io), acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), port)), pause_(io),
          response_(std::move(response)), beforeAnswer_(std::move(beforeAnswer)) {
        response_.push_back('\0');
    }

    void Accept() {
        acceptor_.async_accept([this](std::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted)
                return;
            if (ec) {
                // Out of descriptors: give connections a moment to end.
                pause_.expires_after(std::chrono::milliseconds(10));
                pause_.async_wait([this](std::error_code e) {
                    if (!e)
                        Accept();
                });
                return;
            }
            std::make_shared<Connection>(std::move(socket), *this)->Start();
            Accept();
        });
    }

    void Stop() {
        std::error_code ignored;
        acceptor_.close(ignored);
        io_.stop();
    }

    const std::string& Response() const { return response_; }
    void BeforeAnswer() {
        if (beforeAnswer_)
            beforeAnswer_();
    }
    char* Scratch() { return scratch_; }
    static constexpr size_t ScratchSize = MaxRequestLength + 1;

private:
    asio::io_context& io_;
    tcp::acceptor acceptor_;
    asio::steady_timer pause_;
    std::string response_;
    std::function<void()> beforeAnswer_;
    char scratch_[ScratchSize];
};

void Connection::WaitForData() {
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](std::error_code ec) {
        if (!ec)
            self->OnReadable();
    });
}

void Connection::OnReadable() {
    std::error_code ec;
    size_t n = socket_.read_some(asio::buffer(server_.Scratch(), Server::ScratchSize), ec);
    if (ec == asio::error::would_block)
        return WaitForData();
    if (ec)
        return; // closed before its NUL: dropped unanswered
    const char* nul = static_cast<const char*>(std::memchr(server_.Scratch(), '\0', n));
    size_t before = nul ? static_cast<size_t>(nul - server_.Scratch()) : n;
    if (pending_.size() + before > MaxRequestLength)
        return; // too long: closed unanswered
    if (nul)
        return Answer();
    pending_.append(server_.Scratch(), n);
    WaitForData();
}

void Connection::Answer() {
    server_.BeforeAnswer();
    asio::async_write(socket_, asio::buffer(server_.Response()),
                      [self = shared_from_this()](std::error_code, size_t) {
                          std::error_code ignored;
                          self->socket_.close(ignored);
                      });
}

[[noreturn]] void Usage(const std::string& problem) {
#if defined(TAVREL_BASELINE_READER)
    const char* name = "tavrel-baseline-reader";
    const char* reader = "--reader FOLDER ";
#elif defined(TAVREL_BASELINE_DRIVER)
    const char* name = "tavrel-baseline-driver";
    const char* reader = "--driver FOLDER ";
#else
    const char* name = "tavrel-baseline";
    const char* reader = "";
#endif
    std::cerr << name << ": " << problem << "\n"
              << "usage: " << name << " " << reader
              << "--port P [--response TEXT] [--lifetime SECONDS]\n";
    std::exit(64);
}

unsigned Number(const std::string& text, const char* name) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        Usage(std::string("bad number for ") + name + ": " + text);
    return value;
}

} // namespace

int main(int argc, char** argv) {
    unsigned port = 0;
    unsigned lifetime = 3600;
    std::string response = DefaultResponse;
    std::function<void()> beforeAnswer;
#ifdef TAVREL_BASELINE_READER
    std::unique_ptr<tavrel::TReaderHost> reader;
#endif
#ifdef TAVREL_BASELINE_DRIVER
    std::unique_ptr<tavrel::TDriverHost> driver;
#endif
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            Usage(arg + " needs a value");
        std::string value = argv[++i];
        if (arg == "--port")
            port = Number(value, "--port");
        else if (arg == "--lifetime")
            lifetime = Number(value, "--lifetime");
        else if (arg == "--response")
            response = value;
#ifdef TAVREL_BASELINE_READER
        else if (arg == "--reader")
            reader = std::make_unique<tavrel::TReaderHost>(value + "/tavrel-reader-host",
                                                           value + "/libtermb.so");
#endif
#ifdef TAVREL_BASELINE_DRIVER
        else if (arg == "--driver") {
            tavrel::TDriverHostOptions options;
            options.Program = value + "/tavrel-driver-host";
            options.Library = value + "/libtavrel-member-sim.so";
            options.DataFolder = value + "/";
            options.Kind = tavrel::DriverMemberKind;
            driver = std::make_unique<tavrel::TDriverHost>(options, nullptr);
        }
#endif
        else
            Usage("unknown argument " + arg);
    }
    if (port == 0 || port > 65535)
        Usage("--port 1..65535 is required");
#ifdef TAVREL_BASELINE_READER
    if (!reader)
        Usage("--reader FOLDER is required");
    beforeAnswer = [&reader] {
        reader->BeginRead(std::chrono::seconds(15));
        if (reader->Read(1001).ReadContent != 1)
            throw std::runtime_error("the reader read no card");
    };
#endif
#ifdef TAVREL_BASELINE_DRIVER
    if (!driver)
        Usage("--driver FOLDER is required");
    beforeAnswer = [&driver] {
        // The card of the benchmark's WriteMemberCard request.
        if (!driver
                 ->Call(tavrel::driver_op::MemberWriteCard,
                        {"M0001", "8888", "2027-12-31", "Test", "11"})
                 .Ok)
            throw std::runtime_error("the module wrote no card");
    };
#endif

    std::signal(SIGPIPE, SIG_IGN);
    // As the real hosts do: as many idle connections as the system allows.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }

    try {
        asio::io_context io(1);
        auto server = std::make_unique<Server>(io, static_cast<uint16_t>(port), response,
                                               std::move(beforeAnswer));
        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](std::error_code, int) { server->Stop(); });
        asio::steady_timer end(io, std::chrono::seconds(lifetime));
        end.async_wait([&](std::error_code ec) {
            if (!ec)
                server->Stop();
        });
        server->Accept();
        io.run();
    } catch (const std::exception& e) {
        std::cerr << argv[0] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
