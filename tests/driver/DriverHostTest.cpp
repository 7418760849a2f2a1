#include "common/ChildProcess.h"
#include "common/FileDescriptor.h"
#include "driver/DriverHostUnit.h"
#include "support/DriverModules.h"
#include "support/ProcessThreads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The log lines a device wrote, as the program's log would get them.
struct TLines {
    std::mutex lock;
    std::vector<std::string> lines;
    TLogSink Sink() {
        return [this](std::string_view line) {
            std::lock_guard<std::mutex> guard(lock);
            lines.emplace_back(line);
        };
    }
    std::string All() {
        std::lock_guard<std::mutex> guard(lock);
        std::string all;
        for (const std::string& line : lines)
            all += line + "\n";
        return all;
    }
};

std::string BadModule(const std::string& fault) {
    return TAVREL_TEST_LIB_DIR "/libtavrel-bad-" + fault + ".so";
}

constexpr auto Timeout = std::chrono::seconds(1);
// A failure comes within the timeout; the margin covers starting a helper
// on a busy machine.
constexpr auto AnswerBound = std::chrono::seconds(10);

int64_t WriteDoorlockCard(TBaseDoorlock& encoder, bool& ok) {
    int64_t cardNo = 0;
    TDateTime in = TDateTime::Parse("2026-05-01 13:50"), out = TDateTime::Parse("2026-05-02 12:00");
    ok = encoder.WriteCard("R1", "01", "02", "0203", "张三", in, TDateTime(), out, TDateTime(),
                           false, cardNo);
    return cardNo;
}

bool ReadDoorlockCard(TBaseDoorlock& encoder) {
    int64_t cardNo = 0;
    return encoder.ReadCard(cardNo) && cardNo == 7;
}

bool WriteDoorlock(TBaseDoorlock& encoder) {
    bool ok = false;
    return WriteDoorlockCard(encoder, ok) == 7 && ok;
}

bool ReadMember(TBaseMember& device) {
    std::string no, password, expire, name, score;
    return device.ReadCard(true, no, password, expire, name, score, -1);
}

bool WriteMember(TBaseMember& device) {
    return device.WriteCard("M-1", "8888", "2027-12-31", "韩梅梅", 11);
}

// The pids of this process's driver helpers, found by their parent and name.
std::vector<pid_t> DriverHelpers() {
    std::vector<pid_t> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (dirent* entry = proc ? ::readdir(proc.get()) : nullptr) {
        pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        TProcStat stat = ReadProcStat("/proc/" + std::to_string(pid) + "/stat");
        if (stat.parent == ::getpid() && stat.state != 'Z' &&
            stat.name.rfind("tavrel-driver", 0) == 0)
            found.push_back(pid);
    }
    return found;
}

// The child a straggling module left behind (BadModule.c), known by the pid
// it wrote into the data folder; killed when the test is done, so that a
// failing test leaves nothing running.
class TStraggler {
public:
    explicit TStraggler(const TempDir& dir) : file_(dir.File("straggler.pid")) {}
    ~TStraggler() {
        if (pid_ && Runs())
            ::kill(*pid_, SIGKILL);
    }
    TStraggler(const TStraggler&) = delete;
    TStraggler& operator=(const TStraggler&) = delete;

    // Waits until the child has said where it runs.
    bool Appeared() {
        return WaitFor([&] {
            std::string text = FileExists(file_) ? ReadFile(file_) : "";
            if (text.empty() || text.back() != '\n')
                return false;
            pid_ = static_cast<pid_t>(std::stol(text));
            return true;
        });
    }
    bool Runs() const {
        TProcStat stat = ReadProcStat("/proc/" + std::to_string(*pid_) + "/stat");
        return !stat.name.empty() && stat.state != 'Z';
    }
    bool Ends() const {
        return WaitFor([&] { return !Runs(); });
    }

private:
    std::string file_;
    std::optional<pid_t> pid_;
};

// Whether this machine lets a process make a PID namespace (as root, or
// through a user namespace of its own), asked in a child of its own.
bool MachineAllowsPidNamespaces() {
    pid_t child = ::fork();
    if (child == 0)
        ::_exit(::unshare(CLONE_NEWPID) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWPID) == 0 ? 0
                                                                                             : 1);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// How a helper ends while its module's child runs.
enum class THelperEnding { TimedOut, Stopped, OwnerKilled };

// A straggling module's child is in place, then its helper ends as `ending`
// says: the child must end with it.
void ExpectTheChildEndsWithItsHelper(const std::string& fault, THelperEnding ending) {
    TempDir dir;
    TLines log;
    TStraggler straggler(dir);
    if (ending == THelperEnding::OwnerKilled) {
        // The owner is a program of the desk that runs the module: the
        // check's exercise beeps, then hangs in the write. Run by root, the
        // check may run the module as an account of its own, which must be
        // able to leave its pid here.
        ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
        TFileDescriptor none(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        TChildOptions options;
        options.Program = "/bin/sh";
        options.Arguments = {"-c",
                             "cd \"$1\" && exec \"$2\" check-driver --exercise \"$3\"",
                             "sh",
                             dir.Path(),
                             TAVREL_BIN_DIR "/tavrel-admin",
                             BadModule(fault)};
        options.Output = none.Get();
        TChildProcess owner(options);
        ASSERT_TRUE(straggler.Appeared()) << "the module's child never ran";
        owner.Kill();
        EXPECT_TRUE(straggler.Ends()) << "the child outlived the program that ran its module";
        return;
    }
    TDriverHost host(ModuleOptions(BadModule(fault), dir, DriverEncoderKind, Timeout), log.Sink());
    ASSERT_TRUE(host.Call(driver_op::Beep, {}).Ok) << log.All();
    ASSERT_TRUE(straggler.Appeared()) << "the module's child never ran";
    if (ending == THelperEnding::TimedOut) {
        EXPECT_FALSE(host.Call(driver_op::EncoderWriteCard, {}).Ok);
        EXPECT_NE(log.All().find("在 1 秒内未返回，辅助进程已终止"), std::string::npos)
            << log.All();
    } else {
        host.Restart();
    }
    EXPECT_TRUE(straggler.Ends()) << "the child outlived its helper\n" << log.All();
}

} // namespace

// Whatever a module forks ends with its helper, however the helper ends:
// killed at an operation's timeout, stopped by its owner, or with the
// program that owns it killed outright.
TEST(DriverHost, AChildThatIgnoresSigtermEndsWithItsHelper) {
    for (THelperEnding ending :
         {THelperEnding::TimedOut, THelperEnding::Stopped, THelperEnding::OwnerKilled}) {
        SCOPED_TRACE(static_cast<int>(ending));
        ExpectTheChildEndsWithItsHelper("straggler", ending);
    }
}

// The same for a child in a session and process group of its own whose
// parent has gone (a daemon's double fork): only a PID namespace holds it.
TEST(DriverHost, AChildInASessionOfItsOwnEndsWithItsHelper) {
    if (!MachineAllowsPidNamespaces())
        GTEST_SKIP() << "this machine allows no PID namespace (no privilege, user namespaces "
                        "off): a module's child that leaves the helper's process group is not "
                        "held here";
    for (THelperEnding ending :
         {THelperEnding::TimedOut, THelperEnding::Stopped, THelperEnding::OwnerKilled}) {
        SCOPED_TRACE(static_cast<int>(ending));
        ExpectTheChildEndsWithItsHelper("session", ending);
    }
}

// A module that takes more address space than its helper may have fails
// like a crash, logged, and costs that operation only; the default bound
// leaves room for a library that takes a gigabyte.
TEST(DriverHost, AModulePastItsMemoryLimitCostsOneOperation) {
    if (!HelperMemoryCanBeBounded)
        GTEST_SKIP() << "a sanitizer's shadow memory takes terabytes of address space: no bound "
                        "on a helper's can hold in this build";
    struct Case {
        const char* fault;
        int32_t limitMB;
        bool works;
        const char* logged;
    } cases[] = {
        {"hungry", 256, false, "的辅助进程在 encoder_read_card 中异常退出（超出内存上限 256 MB）"},
        {"unchecked", 256, false, "的辅助进程在 encoder_read_card 中异常退出（"},
        {"hungry", DefaultHelperMemoryLimitMB, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " under " + std::to_string(c.limitMB) + " MB");
        TempDir dir;
        TLines log;
        TDriverHostOptions options = ModuleOptions(BadModule(c.fault), dir, DriverEncoderKind);
        options.MemoryLimitMB = c.limitMB;
        TDriverDoorlock encoder(std::make_unique<TDriverHost>(options, log.Sink()), nullptr);
        EXPECT_EQ(ReadDoorlockCard(encoder), c.works) << log.All();
        EXPECT_NE(log.All().find(c.logged), std::string::npos) << log.All();
        EXPECT_TRUE(WriteDoorlock(encoder)) << "the next operation, in a fresh helper\n"
                                            << log.All();
    }
}

TEST(DriverHost, AHelperThatEndedWhileIdleIsReplacedForTheNextOperation) {
    TempDir dir;
    TLines log;
    TDriverHost host(
        ModuleOptions(TAVREL_TEST_LIB_DIR "/libtavrel-example-driver.so", dir, DriverEncoderKind),
        log.Sink());
    ASSERT_TRUE(host.Call(driver_op::OpenPort, {}).Ok) << log.All();
    std::vector<pid_t> helpers = DriverHelpers();
    ASSERT_EQ(helpers.size(), 1u);
    ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
    ASSERT_TRUE(WaitFor([&] { return DriverHelpers().empty(); }));
    EXPECT_TRUE(host.Call(driver_op::OpenPort, {}).Ok) << log.All();
    EXPECT_EQ(DriverHelpers().size(), 1u) << "a fresh helper";
}

// Each misbehaving module: the faulty operation fails within the timeout,
// the log names the module and the fault, and the next operation is served
// (by a fresh helper where the module could be used at all).
TEST(DriverHost, AMisbehavingModuleCostsOneFailedOperationOnly) {
    struct Case {
        const char* fault;
        int kind;
        std::function<bool(TBaseDoorlock&)> doorlockFault, doorlockNext;
        std::function<bool(TBaseMember&)> memberFault, memberNext;
        std::vector<std::string> logged;
        bool nextWorks;
    } cases[] = {
        {"version",
         DriverEncoderKind,
         WriteDoorlock,
         ReadDoorlockCard,
         {},
         {},
         {"接口版本 2.0 与本程序的接口版本 1.0 不符"},
         false},
        {"missing",
         DriverEncoderKind,
         WriteDoorlock,
         ReadDoorlockCard,
         {},
         {},
         {"缺少操作 encoder_erase_card"},
         false},
        {"hang",
         DriverEncoderKind,
         WriteDoorlock,
         ReadDoorlockCard,
         {},
         {},
         {"encoder_write_card 在 1 秒内未返回，辅助进程已终止",
          "写卡结果未知: 房间 01020203，登记号 R1，卡可能已写入"},
         true},
        {"crash",
         DriverEncoderKind,
         ReadDoorlockCard,
         WriteDoorlock,
         {},
         {},
         // The signal, or under a sanitizer, which catches it first, its
         // exit code.
         {"的辅助进程在 encoder_read_card 中异常退出（"},
         true},
        {"utf8",
         DriverMemberKind,
         {},
         {},
         ReadMember,
         WriteMember,
         {"member_read_card 出错: 姓名不是有效的 UTF-8 文本: fffe41"},
         true},
        {"overrun",
         DriverMemberKind,
         {},
         {},
         ReadMember,
         WriteMember,
         {"member_read_card 出错: 写入超出了姓名缓冲区的容量"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        TempDir dir;
        TLines log;
        // Only the hung module is meant to meet the timeout: the others are
        // given room for a sanitizer's crash report on a busy machine, which
        // can take longer than the hung one's second.
        auto timeout = std::string(c.fault) == "hang" ? Timeout : std::chrono::seconds(8);
        auto host = std::make_unique<TDriverHost>(
            ModuleOptions(BadModule(c.fault), dir, c.kind, timeout), log.Sink());
        auto began = std::chrono::steady_clock::now();
        bool faultOk, nextOk;
        if (c.kind == DriverEncoderKind) {
            TDriverDoorlock encoder(std::move(host), nullptr);
            faultOk = c.doorlockFault(encoder);
            EXPECT_LT(std::chrono::steady_clock::now() - began, AnswerBound);
            nextOk = c.doorlockNext(encoder);
        } else {
            TDriverMember device(std::move(host), nullptr);
            faultOk = c.memberFault(device);
            EXPECT_LT(std::chrono::steady_clock::now() - began, AnswerBound);
            nextOk = c.memberNext(device);
        }
        EXPECT_FALSE(faultOk);
        EXPECT_EQ(nextOk, c.nextWorks);
        std::string logged = log.All();
        EXPECT_NE(logged.find("驱动模块 " + BadModule(c.fault)), std::string::npos) << logged;
        for (const std::string& line : c.logged)
            EXPECT_NE(logged.find(line), std::string::npos) << logged;
    }
}

// The timeout bounds a hung operation from both sides: it is not given up
// early, and not long after its time either.
TEST(DriverHost, AHungOperationIsGivenUpAtItsTimeout) {
    constexpr auto Limit = std::chrono::seconds(2);
    TempDir dir;
    TLines log;
    auto host = std::make_unique<TDriverHost>(
        ModuleOptions(BadModule("hang"), dir, DriverEncoderKind, Limit), log.Sink());
    // The helper runs before the clock starts, so its start is not counted.
    ASSERT_TRUE(host->Usable()) << log.All();
    TDriverDoorlock encoder(std::move(host), nullptr);
    auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(WriteDoorlock(encoder));
    auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, Limit);
    EXPECT_LT(took, 2 * Limit) << "a limit doubled by mistake";
}

TEST(DriverHost, ALibraryThatIsNoModuleOrMissingFailsWithTheLoadersWord) {
    struct Case {
        std::string library, logged;
    } cases[] = {
        {"/nonexistent/libnothing.so", "无法使用: 无法加载: /nonexistent/libnothing.so"},
        // A shared library, but not a driver module.
        {TAVREL_TEST_LIB_DIR "/libtermb-fields.so", "无法使用: 没有入口函数 tavrel_driver_entry"},
        // A module of the other kind.
        {TAVREL_BIN_DIR "/libtavrel-member-sim.so", "是会员卡读写器的模块，不是门锁发卡器的"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        TempDir dir;
        TLines log;
        TDriverDoorlock encoder(std::make_unique<TDriverHost>(
                                    ModuleOptions(c.library, dir, DriverEncoderKind), log.Sink()),
                                nullptr);
        EXPECT_FALSE(encoder.EraseCard());
        EXPECT_NE(log.All().find(c.logged), std::string::npos) << log.All();
    }
}

// The example module opens its (fake) vendor library with the port and
// building of its declared settings: the desk's value, or the default.
TEST(DriverHost, DeclaredSettingsReachTheModuleAtItsStart) {
    TempDir dir;
    WriteFile(dir.File("Option.ini"), "[DoorlockDriver]\nPort=/dev/ttyS3\n");
    TLines log;
    TDriverHost host(
        ModuleOptions(TAVREL_TEST_LIB_DIR "/libtavrel-example-driver.so", dir, DriverEncoderKind),
        log.Sink());
    TDriverInfo info = host.Load();
    ASSERT_EQ(info.Settings.size(), 2u);
    EXPECT_EQ(info.Settings[0].Name, "Port");
    EXPECT_EQ(info.Settings[1].Name, "Building");
    TDriverReply reply = host.Call(driver_op::OpenPort, {});
    EXPECT_TRUE(reply.Ok) << log.All();
    // What the fake vendor library was opened with.
    EXPECT_EQ(ReadFile(dir.File("fakelock.txt")), "open /dev/ttyS3 building 00\n");
}

// The processors the helper's main thread may run on, as the kernel lists
// them ("0-1", "3").
std::string HelperProcessors(pid_t helper) {
    std::ifstream status("/proc/" + std::to_string(helper) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Cpus_allowed_list:", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", 18));
    return "";
}

// An exchange is one waiting for the other: the helper runs where the
// calling thread runs, and follows it when it moves.
TEST(DriverHost, TheHelperRunsOnTheProcessorOfItsCaller) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            processors.push_back(cpu);
    std::shared_ptr<void> restore(
        nullptr, [allowed](void*) { ::sched_setaffinity(0, sizeof allowed, &allowed); });
    TempDir dir;
    TLines log;
    TDriverHost host(
        ModuleOptions(TAVREL_TEST_LIB_DIR "/libtavrel-example-driver.so", dir, DriverEncoderKind),
        log.Sink());
    // Every processor there is, and back to the first.
    processors.push_back(processors.front());
    for (int cpu : processors) {
        SCOPED_TRACE("caller on processor " + std::to_string(cpu));
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(cpu, &only);
        ASSERT_EQ(::sched_setaffinity(0, sizeof only, &only), 0);
        ASSERT_TRUE(host.Call(driver_op::OpenPort, {}).Ok) << log.All();
        std::vector<pid_t> helpers = DriverHelpers();
        ASSERT_EQ(helpers.size(), 1u);
        EXPECT_EQ(HelperProcessors(helpers[0]), std::to_string(cpu));
    }
}

// A relative DriverLibrary names the installed module in the code folder's
// drivers/ first, and the module beside the program otherwise (a build, a
// copied folder, the simulators); an absolute one is taken as it is.
TEST(DriverHost, ARelativeDriverLibraryNamesTheDriversFolderFirst) {
    TempDir code;
    WriteFile(code.File("beside.so"), "");
    WriteFile(code.File("both.so"), "");
    std::filesystem::create_directory(code.File("drivers"));
    WriteFile(code.File("drivers/both.so"), "");
    WriteFile(code.File("drivers/installed.so"), "");
    EXPECT_EQ(DriverLibraryPath(" both.so ", code.Path()), code.File("drivers/both.so"));
    EXPECT_EQ(DriverLibraryPath("installed.so", code.Path()), code.File("drivers/installed.so"));
    EXPECT_EQ(DriverLibraryPath("beside.so", code.Path()), code.File("beside.so"));
    EXPECT_EQ(DriverLibraryPath("missing.so", code.Path()), code.File("missing.so"));
    EXPECT_EQ(DriverLibraryPath("/elsewhere/m.so", code.Path()), "/elsewhere/m.so");
    EXPECT_EQ(DriverLibraryPath("", code.Path()), "");
}
