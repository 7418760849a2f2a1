#include "app/ui/ProgramUnit.h"

#include "app/StartUpUnit.h"
#include "app/ui/MainFormUnit.h"
#include "common/CrashTraceUnit.h"
#include "common/ProgramFolder.h"

#include <QApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrel {
namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    char byte = 1;
    ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

// Idle PMS connections each hold a descriptor: allow as many as the system
// lets this process have.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool HasDisplay() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
           std::getenv("QT_QPA_PLATFORM");
}

} // namespace

int RunProgram(int argc, char** argv,
               const std::function<void(QApplication&, const std::string&)>& run) {
    if (!HasDisplay()) {
        std::fprintf(stderr, "No display found: running with Qt's offscreen platform.\n");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::signal(SIGPIPE, SIG_IGN);
    RaiseOpenFileLimit();

    QApplication application(argc, argv);
    try {
        std::string folder = ProgramFolder();
        if (chdir(folder.c_str()) != 0)
            std::perror(folder.c_str());
        TStartUp startUp(folder);
        InstallCrashTrace();

        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) == 0) {
            std::signal(SIGTERM, OnSignal);
            std::signal(SIGINT, OnSignal);
        }
        QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, [] {
            char byte;
            ssize_t ignored = ::read(signalPipe[0], &byte, 1);
            (void)ignored;
            if (MainForm)
                MainForm->ForceClose();
        });

        run(application, folder);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace tavrel
