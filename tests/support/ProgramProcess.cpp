#include "support/ProgramProcess.h"

#include "common/FileDescriptor.h"
#include "support/TempDir.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavrel::test {
namespace {

// Copies under another name first: a second instance started from the same
// folder must not write into the file the first one runs from (ETXTBSY).
void PlaceCopy(const std::filesystem::path& from, const std::string& to) {
    std::string fresh = to + ".new";
    std::filesystem::copy_file(from, fresh, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(fresh, to);
}

// Binds a socket to `port` on every address for a moment: the port bound
// (the kernel's choice for 0), or 0 when it is taken.
uint16_t BindFor(uint16_t port) {
    TFileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (!socket ||
        ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

} // namespace

ProgramProcess::ProgramProcess(const std::string& program, const std::string& folder, int maxFiles,
                               const std::vector<std::string>& arguments) {
    std::string name = std::filesystem::path(program).filename().string();
    std::string copy = folder + name;
    PlaceCopy(program, copy);
    // The police program runs the reader library in its helper, the others
    // their driver modules in theirs (the simulators' beside them), as an
    // installation puts them.
    std::vector<std::string> companions{"tavrel-driver-host"};
    if (name == "tavrel-interface")
        companions.push_back("tavrel-reader-host");
    if (name == "tavrel-doorlock-sim" || name == "tavrel-member-sim")
        companions.push_back("lib" + name + ".so");
    for (const std::string& companion : companions) {
        std::filesystem::path helper = std::filesystem::path(program).parent_path() / companion;
        if (std::filesystem::exists(helper))
            PlaceCopy(helper, folder + companion);
    }
    std::vector<char*> argv{copy.data()};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (maxFiles > 0) {
            rlimit limit{static_cast<rlim_t>(maxFiles), static_cast<rlim_t>(maxFiles)};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // Start it from elsewhere: the program must find its folder itself.
        if (chdir("/") != 0)
            _exit(126);
        execv(copy.c_str(), argv.data());
        _exit(127);
    }
}

ProgramProcess::~ProgramProcess() {
    if (Running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

bool ProgramProcess::Running() {
    if (pid_ <= 0 || status_ != -1)
        return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

bool ProgramProcess::WaitListening(uint16_t port, std::chrono::milliseconds limit) {
    return WaitFor(
               [&] {
                   if (!Running())
                       return true; // it will not listen any more
                   int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                   sockaddr_in address{};
                   address.sin_family = AF_INET;
                   address.sin_port = htons(port);
                   address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                   bool ok =
                       ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
                   ::close(fd);
                   return ok;
               },
               limit) &&
           Running();
}

void ProgramProcess::Signal(int signal) {
    if (Running())
        kill(pid_, signal);
}

int ProgramProcess::WaitExit(std::chrono::milliseconds limit) {
    if (!WaitFor([&] { return !Running(); }, limit))
        return -1;
    return status_;
}

uint16_t FreePort() {
    // Below the range the kernel picks local ports from: no connection of a
    // test running beside this one can take the port between this choice
    // and the program's bind, as one from that range could. The test
    // servers of PostgreSQL start below this half (support/pg-cluster). A
    // port handed out stays this process's for its life, by a lock file that
    // the other test processes ask too, so two tests running at once never
    // pick the same one.
    unsigned low = 32768;
    if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range)
        range >> low;
    if (low > 2048) {
        static std::mutex lock;
        static std::vector<TFileDescriptor> held;
        std::lock_guard<std::mutex> guard(lock);
        thread_local std::mt19937 random(std::random_device{}());
        std::uniform_int_distribution<unsigned> pick(std::max(1024u, low / 2), low - 1);
        std::string folder = "/tmp/tavrel-test-ports/";
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto port = static_cast<uint16_t>(pick(random));
            TFileDescriptor claim(::open((folder + std::to_string(port)).c_str(),
                                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
            if (!claim || ::flock(claim.Get(), LOCK_EX | LOCK_NB) != 0 || !BindFor(port))
                continue;
            held.push_back(std::move(claim));
            return port;
        }
    }
    // No such room: one the kernel gives.
    return BindFor(0);
}

} // namespace tavrel::test
