#include "app/ui/ProgramUnit.h"

#include "app/InstanceLockUnit.h"
#include "app/InterfaceKindTableUnit.h"
#include "app/RunningInterfaceUnit.h"
#include "app/StartUpUnit.h"
#include "app/ui/MainFormUnit.h"
#include "common/CrashTraceUnit.h"
#include "common/DateTime.h"
#include "common/ProgramFolder.h"
#include "common/Version.h"
#include "driver/ui/DriverOptionFormUnit.h"
#include "police/ui/OptionFormUnit.h"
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
    if (RunningInterface) {
        // The window cannot show anything any more: its display is gone.
        struct : TLogView {
            void AddLine(const std::string&) override {}
        } nowhere;
        RunningInterface->StopLogged(nowhere);
    }
    // The rest of the process is never torn down from here.
    EndAtOnce(0);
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

// The names of `kinds`, "police, doorlock or member".
std::string KindNames(std::span<const TKindStart> kinds) {
    std::string names;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (i > 0)
            names += i + 1 == kinds.size() ? " or " : ", ";
        names += FindInterfaceKind(kinds[i].Kind)->Name;
    }
    return names;
}

void PrintUsage(std::FILE* to, const char* argv0, std::span<const TKindStart> kinds) {
    std::fprintf(
        to,
        "usage: %s [--kind KIND] [--help] [--version] [-platform NAME] [other Qt options]\n"
        "  Runs the interface of KIND with its main window: %s\n"
        "  (%s when not given). It keeps Option.ini, the day's log and Client.mdb\n"
        "  in its data folder (the one its file tavrel-data-folder names, or else\n"
        "  the folder of its executable). Each kind runs once per data folder: a\n"
        "  second start of one that runs there ends with exit code %d. SIGTERM or\n"
        "  SIGINT stops it cleanly. Qt's own options (-platform offscreen, -style\n"
        "  ...) go to Qt; any other argument is refused with exit code 64.\n",
        ProgramName(argv0), KindNames(kinds).c_str(), FindInterfaceKind(kinds.front().Kind)->Name,
        AlreadyRunningExitCode);
}

// What the arguments settle before anything starts: the exit code of a run
// that ends here, or else the kind to run.
struct TSettled {
    std::optional<int> exitCode;
    const TKindStart* kind = nullptr;
};

// The start of the kind named `name` among `kinds`; none when the program
// serves no kind of that name.
const TKindStart* FindKindStart(std::span<const TKindStart> kinds, std::string_view name) {
    for (const TKindStart& start : kinds)
        if (FindInterfaceKind(start.Kind)->Name == name)
            return &start;
    return nullptr;
}

// An argument nobody knows ends the run, so a mistyped option never leaves a
// server listening on settings the operator did not mean; so does a kind
// given twice, since either could be the one meant.
TSettled SettleArguments(int argc, char** argv, std::span<const TKindStart> kinds) {
    const char* program = ProgramName(argv[0]);
    auto refuse = [&](const std::string& problem) {
        std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
        PrintUsage(stderr, argv[0], kinds);
        return TSettled{.exitCode = 64};
    };
    std::optional<std::string_view> kindName;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout, argv[0], kinds);
            return {.exitCode = 0};
        }
        if (arg == "--version") {
            std::printf("%s %s\n", program, ProgramVersion);
            return {.exitCode = 0};
        }
        if (arg == "--kind" || arg.starts_with("--kind=")) {
            if (kindName)
                return refuse("--kind given more than once");
            if (arg == "--kind" && i + 1 == argc)
                return refuse("--kind needs a kind: " + KindNames(kinds));
            kindName = arg == "--kind" ? std::string_view(argv[++i]) : arg.substr(7);
            continue;
        }
        const TQtOption* option = FindQtOption(arg);
        if (option && (!option->takesValue || i + 1 < argc)) {
            i += option->takesValue ? 1 : 0;
            continue;
        }
        return refuse("unknown argument: " + std::string(arg));
    }
    if (!kindName)
        return {std::nullopt, &kinds.front()};
    const TKindStart* start = FindKindStart(kinds, *kindName);
    if (!start)
        return refuse("unknown kind: " + std::string(*kindName) + " (it runs " + KindNames(kinds) +
                      ")");
    return {std::nullopt, start};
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

namespace {

// What holds for the whole process, before Qt starts.
void PrepareProcess() {
    if (!HasDisplay()) {
        std::fprintf(stderr, "No display found: running with Qt's offscreen platform.\n");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::signal(SIGPIPE, SIG_IGN);
    RaiseOpenFileLimit();
    // Files the vendor's library or SQLite make are never for other accounts.
    RestrictUmask();
}

// Says that `lock` is held by another process, where the operator and the
// desk's administrator look: standard error and the day's log.
void SayAlreadyRunning(const TInterfaceKindRow& kind, const TInstanceLock& lock,
                       const std::string& folder) {
    std::string line = std::string(kind.Title) + "已在运行（数据文件夹 " + folder + "，锁文件 " +
                       lock.FileName() + "），本次启动取消";
    std::fprintf(stderr, "%s\n", line.c_str());
    TLogFile(TLogFile::FileNameFor(folder, TDateTime::Now())).WriteLog(line);
}

} // namespace

TKindStart StartOf(int32_t kind, std::string library) {
    return {kind, [kind, library](const std::string& folder) {
                const TKindDeviceSetup setup{
                    .Driver = {.CodeFolder = ProgramFolder(),
                               .DataFolder = folder,
                               .OptionDialog =
                                   [](TDriverHost& host) { ShowDriverOptionForm(MainForm, host); },
                               .Library = library},
                    .ReaderOptionDialog = [] { ShowReaderOptionDialog(MainForm); },
                };
                std::unique_ptr<TKindDevice> device = FindInterfaceKind(kind)->MakeDevice(setup);
                RunKindInterface(kind);
            }};
}

std::vector<TKindStart> EveryKindStart() {
    std::vector<TKindStart> starts;
    for (const TInterfaceKindRow& row : InterfaceKinds())
        starts.push_back(StartOf(row.Kind));
    return starts;
}

int RunProgram(int argc, char** argv, std::span<const TKindStart> kinds) {
    TSettled settled = SettleArguments(argc, argv, kinds);
    if (settled.exitCode)
        return *settled.exitCode;
    const TInterfaceKindRow& kind = *FindInterfaceKind(settled.kind->Kind);
    PrepareProcess();
    QApplication application(argc, argv);
    InstallQtTranslations(application);
    try {
        std::string folder = DataFolder();
        // Without its data folder the program could keep nothing, not even
        // its log: better not to serve at all.
        if (chdir(folder.c_str()) != 0)
            throw std::runtime_error("数据文件夹 " + folder + " 不可用: " + std::strerror(errno));
        // Before anything of the kind starts: a second instance would take
        // nothing from the first, not even a line in its log view.
        TInstanceLock lock(TInstanceLock::FileNameFor(folder, kind.Name));
        if (lock.State() == TInstanceLock::TState::HeldElsewhere) {
            SayAlreadyRunning(kind, lock, folder);
            return AlreadyRunningExitCode;
        }
        TStartUp startUp(folder);
        // A folder the program may not write in keeps it from nothing else:
        // the port still allows one server only.
        if (lock.State() == TInstanceLock::TState::Unavailable)
            WriteLog(lock.Problem() + "，不能防止同一接口在本文件夹中再次启动");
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
        settled.kind->Run(folder);
        serving = false;
    } catch (const std::exception& e) {
        serving = false;
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

} // namespace tavrel
