#include "app/ui/ProgramUnit.h"

#include "app/StartUpUnit.h"
#include "app/ui/MainFormUnit.h"
#include "common/CrashTraceUnit.h"
#include "common/ProgramFolder.h"
#include "common/Version.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "settings/LogFileUnit.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel {
namespace {

int signalPipe[2] = {-1, -1};

// True while the window serves: an exit() meanwhile comes from Qt's platform
// plugin, which ends the process that way when the display server (X or the
// Wayland compositor) goes away, that is when the operator's session ends.
std::atomic<bool> serving{false};

// The session's end is a stop like any other, and no failure: the user unit
// restarts the program only after a crash.
void OnExit() {
    if (!serving.exchange(false))
        return;
    WriteLog("图形会话已结束（与显示服务器的连接已断开），接口程序停止");
    if (MainForm)
        MainForm->StopServing();
    // The rest of the process is never torn down from here: what the record
    // database has not stored yet goes to the spool instead.
    if (DoorlockRecordManager)
        DoorlockRecordManager->Abandon();
    std::fflush(nullptr);
    ::_exit(0);
}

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

// The options QApplication takes off the command line itself (those of its
// documentation that a desk might use), and whether each takes a value.
struct TQtOption {
    const char* name;
    bool takesValue;
};
constexpr TQtOption QtOptions[] = {
    {"-platform", true},        {"-platformpluginpath", true},
    {"-platformtheme", true},   {"-plugin", true},
    {"-display", true},         {"-geometry", true},
    {"-qwindowgeometry", true}, {"-qwindowtitle", true},
    {"-qwindowicon", true},     {"-style", true},
    {"-stylesheet", true},      {"-reverse", false},
    {"-widgetcount", false},    {"-nograb", false},
    {"-dograb", false},         {"-sync", false},
};

const TQtOption* FindQtOption(std::string_view arg) {
    for (const TQtOption& option : QtOptions)
        if (arg == option.name)
            return &option;
    return nullptr;
}

const char* ProgramName(const char* argv0) {
    const char* slash = std::strrchr(argv0, '/');
    return slash ? slash + 1 : argv0;
}

void PrintUsage(std::FILE* to, const char* argv0) {
    std::fprintf(to,
                 "usage: %s [--help] [--version] [-platform NAME] [other Qt options]\n"
                 "  Runs the interface with its main window. It keeps Option.ini, the day's\n"
                 "  log and Client.mdb in its data folder (the one its file tavrel-data-folder\n"
                 "  names, or else the folder of its executable); SIGTERM or SIGINT\n"
                 "  stops it cleanly. Qt's own options (-platform offscreen, -style ...)\n"
                 "  go to Qt; any other argument is refused with exit code 64.\n",
                 ProgramName(argv0));
}

// Whatever the arguments settle before anything starts: the exit code of a
// run that ends here, or nothing when the program should run. An argument
// nobody knows ends the run, so a mistyped option never leaves a server
// listening on settings the operator did not mean.
std::optional<int> SettleArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout, argv[0]);
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n", ProgramName(argv[0]), ProgramVersion);
            return 0;
        }
        const TQtOption* option = FindQtOption(arg);
        if (option && (!option->takesValue || i + 1 < argc)) {
            i += option->takesValue ? 1 : 0;
            continue;
        }
        std::fprintf(stderr, "%s: unknown argument: %s\n", ProgramName(argv[0]), argv[i]);
        PrintUsage(stderr, argv[0]);
        return 64;
    }
    return std::nullopt;
}

} // namespace

void InstallQtTranslations(QApplication& application) {
    // The operator reads Chinese whatever the desk's locale: Qt's standard
    // buttons (OK, Cancel, Yes, No) are to read 确定, 取消 like the rest.
    auto* translator = new QTranslator(&application);
    if (translator->load(QStringLiteral("qtbase_zh_CN"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(translator);
    else
        std::fprintf(stderr, "Qt's Chinese translations (qtbase_zh_CN.qm) were not found: "
                             "standard buttons stay in English.\n");
}

int RunProgram(int argc, char** argv, const std::function<void(const std::string&)>& run) {
    if (std::optional<int> exitCode = SettleArguments(argc, argv))
        return *exitCode;
    if (!HasDisplay()) {
        std::fprintf(stderr, "No display found: running with Qt's offscreen platform.\n");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::signal(SIGPIPE, SIG_IGN);
    RaiseOpenFileLimit();

    // Files the vendor's library or SQLite make are never for other accounts.
    RestrictUmask();

    QApplication application(argc, argv);
    InstallQtTranslations(application);
    try {
        std::string folder = DataFolder();
        // Without its data folder the program could keep nothing, not even
        // its log: better not to serve at all.
        if (chdir(folder.c_str()) != 0)
            throw std::runtime_error("数据文件夹 " + folder + " 不可用: " + std::strerror(errno));
        TStartUp startUp(folder);
        InstallCrashTrace();
        startUp.RemoveExpiredFiles();
        QTimer tidy;
        QObject::connect(&tidy, &QTimer::timeout, [&startUp] { startUp.RemoveExpiredFiles(); });
        tidy.start(std::chrono::hours(24));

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

        static bool exitHandled = std::atexit(OnExit) == 0;
        serving = exitHandled;
        run(folder);
        serving = false;
    } catch (const std::exception& e) {
        serving = false;
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace tavrel
