/*
 * Runs the tavrel-admin program as a child process on folders made for the purpose, and compares
 * its exit code and its text with what an operator should be told. One helper passes the command
 * to the shell and gathers both output streams; the folder classes build a setup that the tests
 * then spoil or extend before the check. Texts are looked for as parts of the output, and a mere
 * warning leaves the exit code at 0 while a fault makes it 1. Tests about ownership skip
 * themselves unless they run as root.
 */
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/RecordSpoolUnit.h"
#include "settings/SysOptionUnit.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

const std::string Bin = TAVREL_BIN_DIR;
const std::string TestLib = TAVREL_TEST_LIB_DIR;

// The exit code stays -1 unless the command ended by itself, so it cannot be taken for one of the
// expected codes 0 and 1.
struct TRun {
    int exitCode = -1;
    std::string output;
};

// The command goes through the shell, so callers may use "cd ... &&" and set variables in front of
// it. The redirection is appended to the end of the text and therefore applies to the last command
// in such a chain. There is no time limit: a check that hangs would hang the test.
TRun Run(const std::string& command) {
    TRun run;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::array<char, 4096> buffer{};
    size_t n;
    // Reads to the end before pclose(), as a child with much to say would otherwise block on a
    // full pipe while being waited for.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        run.output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    // pclose() gives a wait status, not an exit code; exit code 1, for instance, has to be taken
    // out of it with WEXITSTATUS.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// A listening socket on the port for as long as it lives.
class PortHolder {
public:
    // The address is left at zero, which means every local IPv4 address. SOCK_CLOEXEC keeps the
    // socket out of the tavrel-admin process started later, so only this object holds the port.
    explicit PortHolder(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 1);
    }
    ~PortHolder() { ::close(fd_); }
    // A copy would close the same descriptor a second time, by then perhaps somebody else's.
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

private:
    int fd_;
};

// The group of the desks' data folders made here.
constexpr gid_t DeskGroup = 4242;

// Root's checks run vendor code as nobody with the data folder's group alone
// (CodeAccount): a test's folder of root's is given to that group, as an
// installed desk's data folder is, so that the code in it can be read (and,
// with a group write bit, what it makes written).
void ShareWithTheDesk(const std::string& folder, mode_t mode) {
    // Only root may give a folder to a group it is not in; for other users the folder stays their
    // own and the tools keep the user's rights.
    if (::geteuid() != 0)
        return;
    EXPECT_EQ(::chown(folder.c_str(), 0, DeskGroup), 0);
    EXPECT_EQ(::chmod(folder.c_str(), mode), 0);
}

// A folder the police interface would run in: settings with a password and a
// free port, the (simulated) reader library, a record database.
class CheckFolder {
public:
    // Starts from a folder in which the check finds nothing to report, so that a test changes one
    // thing and sees its effect alone. The first row of the fault table holds this to be true.
    CheckFolder() : port(FreePort()) {
        // 0750 lets the group list and enter the folder but not write in it.
        ShareWithTheDesk(dir.Path(), 0750);
        WriteSettings("");
        std::filesystem::copy_file(Bin + "/libtermb-sim.so", dir.File("libtermb.so"));
        TDoorlockRecordManager::CreateDatabase(dir.File("Client.mdb"));
    }
    void WriteSettings(const std::string& more) {
        WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" + std::to_string(port) +
                                              "\r\nPassword=" + TSysOption::HashPassword("pw") +
                                              "\r\n" + more);
    }
    // Names no kinds. This folder holds no interface program either, and the table below expects
    // the police interface's findings for it.
    TRun Check() { return Run(Bin + "/tavrel-admin check " + dir.Path()); }

    TempDir dir;
    uint16_t port;
};

using Guard = std::shared_ptr<void>;

// One row of the table: how to spoil a good folder and what the check must then say. Guard is a
// shared_ptr<void>, which still runs the right destructor for what it was made from, so a row can
// hand back a PortHolder while the others return an empty one.
struct BrokenFolder {
    const char* what;
    std::function<Guard(CheckFolder&)> breakIt; // returns what keeps the fault alive
    int exitCode;
    std::string finding; // a text the check's output holds
};

} // namespace

// Each fault an installer makes is found and named, and the exit code tells a
// fault (the interface would not work) from a mere warning.
TEST(AdminCheck, FindsEachFaultOfABrokenFolder) {
    // Rows expecting exit code 0 together with a finding describe warnings, those expecting 1
    // describe faults. A finding is only a part of the output and does not rule out others; the
    // rows that quote "0 fault(s), 0 warning(s)" do.
    const BrokenFolder cases[] = {
        {"all well", [](CheckFolder&) { return Guard(); }, 0, "0 fault(s), 0 warning(s)"},
        {"every setting the program reads, each known",
         [](CheckFolder& f) {
             // The first two keys fall into [SysOption], which WriteSettings leaves open. A key
             // the check did not know would count as a warning and spoil the expected 0.
             f.WriteSettings("DeviceWaitSeconds=20\r\nDeviceQueueLimit=10\r\n"
                             "[PoliceOption]\r\nReadTimeoutSeconds=5\r\n"
                             "[DoorlockOption]\r\nRecordDatabase=\r\n");
             return Guard();
         },
         0, "0 fault(s), 0 warning(s)"},
        {"a number that is not one",
         [](CheckFolder& f) {
             f.WriteSettings("[DoorlockOption]\r\nDelayMinutes=ten\r\n");
             return Guard();
         },
         1, "DelayMinutes=ten: not a whole number"},
        {"a wait of 0, which would mean no bound",
         [](CheckFolder& f) {
             f.WriteSettings("DeviceWaitSeconds=0\r\n");
             return Guard();
         },
         1, "DeviceWaitSeconds=0: not a whole number above 0"},
        {"a queue limit below 0",
         [](CheckFolder& f) {
             // The same wording as for 0 in the row before: both values fall below the smallest
             // allowed one, 1.
             f.WriteSettings("DeviceQueueLimit=-5\r\n");
             return Guard();
         },
         1, "DeviceQueueLimit=-5: not a whole number above 0"},
        {"an empty password",
         [](CheckFolder& f) {
             // Written directly, because WriteSettings puts in a hashed password each time. A
             // Password key with nothing after it is only a warning; the row "no password", where
             // the key itself is absent, is a fault.
             WriteFile(f.dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" +
                                                     std::to_string(f.port) + "\r\nPassword=\r\n");
             return Guard();
         },
         0, "the administrator password is empty"},
        {"a port out of range",
         [](CheckFolder& f) {
             // Written directly as well, since WriteSettings would put the folder's own free port
             // here. 70000 lies above 65535, the highest port.
             WriteFile(f.dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=70000\r\n"
                                                 "Password=" +
                                                     TSysOption::HashPassword("pw") + "\r\n");
             return Guard();
         },
         1, "PolicePortNo=70000: not a port number"},
        {"a delay of more than a year",
         [](CheckFolder& f) {
             // 600000 minutes are 600000 / 1440, about 416 days, and so more than a year, which
             // has 525600 minutes. The number is well formed, and the check only warns.
             f.WriteSettings("[DoorlockOption]\r\nDelayMinutes2=600000\r\n");
             return Guard();
         },
         0, "DelayMinutes2=600000: moves the card's times by more than a year"},
        {"door-lock rows waiting in the spool",
         [](CheckFolder& f) {
             TRecordWrite write;
             write.WriteId = "w1";
             write.Stamp = TRoomStamp{"0101", TDateTime::Parse("2026-12-16 10:00")};
             // The same write is appended twice, under one WriteId, and the check still reports 2
             // records: it counts rows, not different ids.
             TRecordSpool(f.dir.File(TDoorlockRecordManager::SpoolName)).Append({&write, &write});
             return Guard();
         },
         0, "2 record(s) wait in"},
        {"rows the database refused",
         [](CheckFolder& f) {
             TRecordWrite write;
             write.WriteId = "w1";
             write.Stamp = TRoomStamp{"0101", TDateTime::Parse("2026-12-16 10:00")};
             // Reject() leaves its row in a file of its own beside the spool, and it is that
             // file's name the finding quotes.
             TRecordSpool(f.dir.File(TDoorlockRecordManager::SpoolName)).Reject(write, "why");
             return Guard();
         },
         0, "RecordSpool.dat.rejected holds records the record database refused"},
        {"an unknown key",
         [](CheckFolder& f) {
             // The transposed letters in the key are what this row tests; with the key spelled
             // right there would be nothing unknown to report.
             f.WriteSettings("[PoliceOption]\r\nPortNmae=USB1\r\n");
             return Guard();
         },
         0, "unknown key PortNmae in [PoliceOption]"},
        {"a reader port the library refuses",
         [](CheckFolder& f) {
             f.WriteSettings("[PoliceOption]\r\nPortName=usb1\r\n");
             return Guard();
         },
         1, "PortName=usb1: the reader knows no such port"},
        {"an AllowedClients entry that is no address",
         [](CheckFolder& f) {
             // The first entry is valid and the second is not, as 300 exceeds 255. The finding
             // quotes the second alone, without the blank before it, so entries are judged one by
             // one.
             f.WriteSettings("AllowedClients=192.168.1.20, 192.168.1.300\r\n");
             return Guard();
         },
         1, "'192.168.1.300' is neither an address nor a block"},
        {"an AllowedOrigins entry that is no origin",
         [](CheckFolder& f) {
             // A lone asterisk is not taken as "any origin" but reported, although the entry
             // before it is well formed.
             f.WriteSettings("AllowedOrigins=http://127.0.0.1:8080, *\r\n");
             return Guard();
         },
         1, "'*' is no web origin"},
        {"a driver helper's address space too small for a vendor library",
         [](CheckFolder& f) {
             f.WriteSettings("[DoorlockOption]\r\nDriverMemoryLimitMB=64\r\n");
             return Guard();
         },
         0, "DriverMemoryLimitMB=64: less address space than a vendor library"},
        {"a web port out of range",
         [](CheckFolder& f) {
             f.WriteSettings("PoliceWebPortNo=70000\r\n");
             return Guard();
         },
         1, "PoliceWebPortNo=70000: not a port number (1 to 65535, or 0 for none)"},
        {"a web port that is off",
         [](CheckFolder& f) {
             // 0 means no web door, so it is not out of range, even with origins listed. The line
             // break before the 0 keeps a count such as 10 from matching, and the number of
             // warnings is left open.
             f.WriteSettings("PoliceWebPortNo=0\r\nAllowedOrigins=https://pms.example\r\n");
             return Guard();
         },
         0, "\n0 fault(s), "},
        {"a missing photo folder",
         [](CheckFolder& f) {
             // The folder named here is never created. With IsSavePhoto=1 that is a fault;
             // ReportsEveryKeyReadInUtf8 creates its folder and gets exit code 0.
             f.WriteSettings("[PoliceOption]\r\nIsSavePhoto=1\r\nPhotoSavePath=" +
                             f.dir.File("photos") + "\r\n");
             return Guard();
         },
         1, "the photo folder does not exist"},
        {"no password",
         [](CheckFolder& f) {
             WriteFile(f.dir.File("Option.ini"),
                       "[SysOption]\r\nPolicePortNo=" + std::to_string(f.port) + "\r\n");
             return Guard();
         },
         1, "no administrator password"},
        {"a settings file that is a folder",
         [](CheckFolder& f) {
             std::filesystem::remove(f.dir.File("Option.ini"));
             std::filesystem::create_directory(f.dir.File("Option.ini"));
             return Guard();
         },
         1, "Option.ini is a folder"},
        {"a settings file that is a link to another file",
         [](CheckFolder& f) {
             // The link leads to the very settings that were good a moment ago, so the fault lies
             // in the link itself and not in what the file says.
             std::filesystem::rename(f.dir.File("Option.ini"), f.dir.File("other.ini"));
             std::filesystem::create_symlink(f.dir.File("other.ini"), f.dir.File("Option.ini"));
             return Guard();
         },
         1, "Option.ini is not read by the program: "},
        {"a settings file that is a link to nowhere",
         [](CheckFolder& f) {
             std::filesystem::remove(f.dir.File("Option.ini"));
             std::filesystem::create_symlink(f.dir.File("none.ini"), f.dir.File("Option.ini"));
             return Guard();
         },
         1, "Option.ini is not read by the program: "},
        {"a settings file that is a FIFO, never waited on",
         [](CheckFolder& f) {
             // The plain file must go first, as mkfifo() fails on a name that exists. Opening a
             // FIFO for reading normally waits for a writer, and none ever comes here, so a check
             // that did so would never return.
             std::filesystem::remove(f.dir.File("Option.ini"));
             ::mkfifo(f.dir.File("Option.ini").c_str(), 0660);
             return Guard();
         },
         1, "Option.ini is not read by the program: "},
        {"the port taken",
         [](CheckFolder& f) { return Guard(std::make_shared<PortHolder>(f.port)); }, 1,
         "(PolicePortNo) cannot be taken"},
        {"no reader library",
         [](CheckFolder& f) {
             std::filesystem::remove(f.dir.File("libtermb.so"));
             return Guard();
         },
         1, "libtermb.so is missing"},
        {"a library without the reader's functions",
         [](CheckFolder& f) {
             // The folder already holds the simulated library, and copy_file() throws on an
             // existing target unless it is told to overwrite.
             std::filesystem::copy_file(TestLib + "/libtermb-fields.so", f.dir.File("libtermb.so"),
                                        std::filesystem::copy_options::overwrite_existing);
             return Guard();
         },
         1, "lacks functions the driver calls: CVR_InitComm"},
        {"a library that crashes when loaded",
         [](CheckFolder& f) {
             // The exit code must be 1, as for any other fault, and the summary must still follow:
             // a library that crashes while loading may not take the whole check down with it.
             std::filesystem::copy_file(TestLib + "/libtermb-crash.so", f.dir.File("libtermb.so"),
                                        std::filesystem::copy_options::overwrite_existing);
             return Guard();
         },
         1, "crashed while loading"},
        {"a library that is no library",
         [](CheckFolder& f) {
             WriteFile(f.dir.File("libtermb.so"), "not ELF");
             return Guard();
         },
         1, "libtermb.so cannot be loaded"},
        {"an Access Client.mdb",
         [](CheckFolder& f) {
             // The length is given because the text starts with a zero byte and would otherwise
             // end there: 4 bytes, 15 for "Standard Jet DB" and 1 closing zero make 20. With the
             // padding the file has 2020 bytes.
             WriteFile(f.dir.File("Client.mdb"),
                       std::string("\0\1\0\0Standard Jet DB\0", 20) + std::string(2000, '\0'));
             return Guard();
         },
         1, "Access"},
        {"a Client.mdb that is no database",
         [](CheckFolder& f) {
             WriteFile(f.dir.File("Client.mdb"), std::string(4096, 'x'));
             return Guard();
         },
         1, "Client.mdb"},
        {"an empty Client.mdb, which opens as a database without tables",
         [](CheckFolder& f) {
             WriteFile(f.dir.File("Client.mdb"), "");
             return Guard();
         },
         1, "lacks the table(s) T_Room T_IssueCardRecord"},
        {"no Client.mdb for the police interface",
         [](CheckFolder& f) {
             // The same missing file is a fault for a door-lock host that keeps room stamps, as a
             // later test shows; the police interface does not need it.
             std::filesystem::remove(f.dir.File("Client.mdb"));
             return Guard();
         },
         0, "needed by the door-lock interface only"},
    };
    // Each row gets a new folder and port, so no fault carries over into the next row.
    for (const BrokenFolder& c : cases) {
        SCOPED_TRACE(c.what);
        CheckFolder folder;
        // Kept in a named variable so that it lives through Check(). A temporary would free the
        // taken port before the check looked at it.
        Guard guard = c.breakIt(folder);
        TRun run = folder.Check();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.finding), std::string::npos) << run.output;
        // The summary has to appear for the faulty folders too, which shows that the check went on
        // after its finding.
        EXPECT_NE(run.output.find(" fault(s), "), std::string::npos) << "the summary comes last";
    }
}

TEST(AdminCheck, NamesAFolderItCannotWrite) {
    CheckFolder folder;
    // Root may write in a folder whatever its mode bits say, so the immutable flag is used instead
    // of chmod. Declared after the folder, this object is destroyed before it, while the folder
    // still exists.
    Immutable readOnly(folder.dir.Path());
    if (!readOnly.Active())
        GTEST_SKIP() << "chattr +i is not available here: cannot make the folder unwritable";
    TRun run = folder.Check();
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("is not writable"), std::string::npos) << run.output;
}

TEST(AdminCheck, ReportsEveryKeyReadInUtf8) {
    CheckFolder folder;
    folder.WriteSettings(
        "[PoliceOption]\r\nIsSavePhoto=1\r\nPhotoSavePath=" + folder.dir.File("照片") + "\r\n");
    // Without the folder the check would report a missing photo folder and exit with 1. That it is
    // found also shows that the name was read correctly from its UTF-8 bytes.
    std::filesystem::create_directory(folder.dir.File("照片"));
    TRun run = folder.Check();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("encoded in UTF-8"), std::string::npos) << run.output;
}

// Installed apart: who else could change the code that operators and root
// run, or read the guests' data, is a fault with its mend.
TEST(AdminCheck, NamesWhoElseCouldChangeTheCodeOrReadTheData) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the code folder must belong to root, and this test does not run as root";
    TempDir code, data;
    // The program itself is copied, and the copy is run, so that the folder it lies in is one
    // whose owner and modes the test can change.
    std::filesystem::copy_file(Bin + "/tavrel-admin", code.File("tavrel-admin"));
    // This file leads from the code folder to the data folder; the check is run without a folder
    // argument and still reports on the data folder.
    WriteFile(code.File("tavrel-data-folder"), data.Path() + "\n");
    WriteFile(data.File("Option.ini"),
              "[SysOption]\r\nPassword=" + TSysOption::HashPassword("pw") + "\r\n");
    // The modes are set one by one so that the umask of whoever runs the tests has no say in the
    // result.
    ASSERT_EQ(::chmod(code.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(code.File("tavrel-data-folder").c_str(), 0644), 0);
    ASSERT_EQ(::chmod(data.Path().c_str(), 02770), 0);
    ASSERT_EQ(::chmod(data.File("Option.ini").c_str(), 0660), 0);
    auto check = [&] { return ::Run(code.File("tavrel-admin") + " check").output; };

    // The properly closed setup is checked first, so the findings expected further down can only
    // come from the changes made in between. Its exit code is not looked at.
    std::string clean = check();
    EXPECT_NE(clean.find(code.Path() + " and its files can be changed by root only"),
              std::string::npos)
        << clean;
    EXPECT_EQ(clean.find("can be read by every account"), std::string::npos) << clean;
    EXPECT_EQ(clean.find("outside group"), std::string::npos) << clean;

    // Each of these four changes opens one thing and has one finding below: the group may write in
    // the code folder, the program belongs to user 1, other accounts may enter the data folder,
    // and they may read Option.ini.
    ASSERT_EQ(::chmod(code.Path().c_str(), 0775), 0);
    ASSERT_EQ(::chown(code.File("tavrel-admin").c_str(), 1, 1), 0);
    ASSERT_EQ(::chmod(data.Path().c_str(), 02775), 0);
    ASSERT_EQ(::chmod(data.File("Option.ini").c_str(), 0664), 0);
    TRun open = ::Run(code.File("tavrel-admin") + " check");
    EXPECT_EQ(open.exitCode, 1);
    for (const std::string& finding :
         {code.Path() + " can be changed by an account other than root; as root: sudo chown "
                        "root:root",
          code.File("tavrel-admin") + " can be changed by an account other than root",
          data.Path() + " is open to accounts outside group",
          data.File("Option.ini") + " can be read by every account on this machine"})
        EXPECT_NE(open.output.find(finding), std::string::npos) << finding << "\n" << open.output;
}

TEST(AdminCheck, ChecksEveryKindWhoseProgramIsInTheFolderOrTheKindsItIsTold) {
    struct Case {
        const char* what;
        // Programs, and the lock files of kinds that ran here.
        std::vector<const char*> files;
        std::string settings;
        // Pasted straight in front of the folder path, hence the blank at the end of "--kinds
        // police,doorlock ". Kinds named here win over the folder's contents: the last case holds
        // the member-card host, yet its port must not be mentioned.
        std::string kinds;
        int exitCode;
        // Texts in `absent` prove that a kind was left out, which the exit code alone would not
        // show.
        std::vector<std::string> present, absent;
    } cases[] = {
        {"the door-lock host alone, its records unused",
         {"tavrel-doorlock-sim"},
         "",
         "",
         0,
         {"door-lock port", "needed only with UseNativeDoorlockDb=1 or SaveDoorlockRecord=1"},
         {"police port", "libtermb.so"}},
        {"the door-lock host keeping room stamps",
         {"tavrel-doorlock-sim"},
         "[DoorlockOption]\r\nUseNativeDoorlockDb=1\r\n",
         "",
         1,
         {"door-lock port", "Client.mdb is missing"},
         {"police port"}},
        {"the police program beside the member-card host",
         {"tavrel-interface", "tavrel-member-sim"},
         "",
         "",
         0,
         {"police port", "member-card port", "libtermb.so loads", "needed by the door-lock"},
         {"door-lock port"}},
        {"the one program, which has run the door-lock interface here too",
         {"tavrel-interface", "doorlock.lock"},
         "",
         "",
         0,
         {"police port", "door-lock port", "no encoder driver module configured"},
         {"member-card port"}},
        {"the kinds it is told",
         {"tavrel-member-sim"},
         "",
         "--kinds police,doorlock ",
         0,
         {"police port", "libtermb.so loads", "door-lock port"},
         {"member-card port"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckFolder folder;
        // With the database gone in every case, the exit code tells who needs it: only the host
        // with UseNativeDoorlockDb=1 gets a fault, the others at most a remark.
        std::filesystem::remove(folder.dir.File("Client.mdb"));
        // The files are empty, so it is their names alone that tell the check which kinds belong
        // to the folder.
        for (const char* file : c.files)
            WriteFile(folder.dir.File(file), "");
        // The ports belong to [SysOption] and so come before c.settings, which may open another
        // section. Free ones are used so that a port in use on the machine does not decide the
        // result.
        folder.WriteSettings("DoorlockPortNo=" + std::to_string(FreePort()) + "\r\nMemberPortNo=" +
                             std::to_string(FreePort()) + "\r\n" + c.settings);
        TRun run = ::Run(Bin + "/tavrel-admin check " + c.kinds + folder.dir.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        for (const std::string& text : c.present)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        for (const std::string& text : c.absent)
            EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
    // An unknown kind has to end in failure rather than in a check of nothing that reports
    // success.
    EXPECT_NE(::Run(Bin + "/tavrel-admin check --kinds scanner /tmp").exitCode, 0);
}

// What a module author sees: each module's findings and whether the
// interface could use it.
TEST(AdminCheck, CheckDriverReportsTheModuleAndExercisesItWhenAsked) {
    const std::string Lib = TAVREL_TEST_LIB_DIR;
    // Without --exercise the module is only described: its version, operations and settings. With
    // it the card operations are really called, and the read has to give back "100". The modules
    // that cannot be used each fail for a different reason: version, a missing operation, no entry
    // function.
    struct Case {
        std::string arguments;
        int exitCode;
        std::vector<std::string> present;
    } cases[] = {
        {Lib + "/libtavrel-example-driver.so",
         0,
         {"ok: " + Lib + "/libtavrel-example-driver.so: entry function tavrel_driver_entry found",
          "interface version 1.0, 门锁发卡器 \"FakeLock encoder (example)\"",
          "operation encoder_erase_card present",
          "setting Port (发卡器串口), default \"/dev/ttyUSB0\""}},
        {"--exercise " + Lib + "/libtavrel-example-driver.so",
         0,
         {"encoder_write_card succeeded in", "encoder_read_card succeeded in", "gave \"100\"",
          "encoder_erase_card succeeded in"}},
        {Lib + "/libtavrel-bad-version.so",
         1,
         {"fault: " + Lib + "/libtavrel-bad-version.so: 接口版本 2.0 与本程序的接口版本 1.0 不符"}},
        {Lib + "/libtavrel-bad-missing.so", 1, {"fault:", "operation encoder_erase_card missing"}},
        {Lib + "/libtermb-fields.so", 1, {"没有入口函数 tavrel_driver_entry"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        TempDir cwd;
        // 02770 includes the group's write bit, unlike the 0750 of CheckFolder: under root the
        // module runs with only this group's rights and could not create files here otherwise.
        ShareWithTheDesk(cwd.Path(), 02770);
        // Changes into the fresh folder first, so that whatever a module writes under a relative
        // name lands there and goes away with it.
        TRun run =
            ::Run("cd " + cwd.Path() + " && " + Bin + "/tavrel-admin check-driver " + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        for (const std::string& text : c.present)
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
}

TEST(AdminCheck, FolderCheckReportsTheConfiguredDriverModule) {
    const std::string Lib = TAVREL_TEST_LIB_DIR;
    // No module at all is a warning, whereas one that cannot be loaded, or that serves member
    // cards instead of door locks, is a fault. The working case names the module by its full path
    // and shows the configured port next to the module's default.
    struct Case {
        std::string settings;
        int exitCode;
        std::string finding;
    } cases[] = {
        {"", 0, "warning: no encoder driver module configured ([DoorlockOption] DriverLibrary)"},
        {"[DoorlockOption]\r\nDriverLibrary=" + Lib +
             "/libtavrel-example-driver.so\r\n"
             "[DoorlockDriver]\r\nPort=/dev/ttyS1\r\n",
         0, "setting Port (发卡器串口), default \"/dev/ttyUSB0\", value \"/dev/ttyS1\""},
        {"[DoorlockOption]\r\nDriverLibrary=libmissing.so\r\n", 1, "libmissing.so: 无法加载"},
        {"[DoorlockOption]\r\nDriverLibrary=" + Bin + "/libtavrel-member-sim.so\r\n", 1,
         "是会员卡读写器的模块，不是门锁发卡器的"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        CheckFolder folder;
        // CheckFolder does not supply this helper program, so a test that configures a driver
        // module has to copy it in.
        std::filesystem::copy_file(Bin + "/tavrel-driver-host",
                                   folder.dir.File("tavrel-driver-host"));
        folder.WriteSettings("DoorlockPortNo=" + std::to_string(FreePort()) + "\r\n" + c.settings);
        TRun run = ::Run(Bin + "/tavrel-admin check --kinds doorlock " + folder.dir.Path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.finding), std::string::npos) << run.output;
        // The keys in [DoorlockDriver] are defined by the module, not by the program, so the
        // section must not be reported as unknown.
        EXPECT_EQ(run.output.find("unknown section [DoorlockDriver]"), std::string::npos)
            << run.output;
    }
}

namespace {

// An installed desk as root sees it: the code folder root's alone, the data
// folder shared by a group (2770) that operator A may write, and a folder
// where the test module leaves its mark when its code runs.
class RootsCheck {
public:
    // Must be built as root, as it gives the data folder to another group. The folder for the mark
    // is open to every account (01777), because the module's code is expected to run as nobody and
    // could not leave its mark otherwise.
    RootsCheck() {
        ::chmod(code.Path().c_str(), 0755);
        ::chmod(marks.Path().c_str(), 01777);
        std::filesystem::copy_file(Bin + "/tavrel-driver-host", code.File("tavrel-driver-host"));
        WriteFile(code.File("tavrel-data-folder"), data.Path() + "\n");
        ::chmod(code.File("tavrel-data-folder").c_str(), 0644);
        ::chown(data.Path().c_str(), 0, DeskGroup);
        ::chmod(data.Path().c_str(), 02770);
        // The same library lies in the code folder as trusted.so and in the data folder as x.so.
        // If one is loaded and the other refused, the reason can only be where it lies, not what
        // it contains.
        std::filesystem::copy_file(TestLib + "/libtavrel-bad-marker.so", code.File("trusted.so"));
        ::chmod(code.File("trusted.so").c_str(), 0644);
        // What operator A leaves in the data folder.
        std::filesystem::copy_file(TestLib + "/libtavrel-bad-marker.so", data.File("x.so"));
    }
    // Takes new free ports at each call and replaces the file, so settings from an earlier step of
    // the test do not linger.
    void Settings(const std::string& more) {
        WriteFile(data.File("Option.ini"),
                  "[SysOption]\r\nPassword=" + TSysOption::HashPassword("pw") +
                      "\r\nPolicePortNo=" + std::to_string(FreePort()) +
                      "\r\nDoorlockPortNo=" + std::to_string(FreePort()) + "\r\n" + more);
    }
    TRun Admin(const std::string& arguments) {
        // Clears the mark of the run before, so Mark() speaks of this run only. Removing a file
        // that is not there is no error.
        std::filesystem::remove(marks.File("m"));
        // Starts in the data folder, where operators can write, so a relative library name is
        // tried from the least favourable place. The variable is set for this one command and
        // tells the test module where to leave its mark.
        return ::Run("cd " + data.Path() + " && TAVREL_TEST_MARKER=" + marks.File("m") + " " + Bin +
                     "/tavrel-admin " + arguments);
    }
    // The account the module's code ran as ("uid gid groups"), or nothing
    // when it never ran.
    std::string Mark() const {
        return FileExists(marks.File("m")) ? ReadFile(marks.File("m")) : "not loaded";
    }
    // The refusal of A's module: the folder at fault, its owner and mode.
    std::string Refusal(const std::string& file) const {
        // The file is the one that was asked for, while the folder is the one it really lies in.
        // For a link in the code folder the two differ: the link is named first, then the data
        // folder behind it. The folder appears without the last character of its path.
        return file + ": 拒绝加载: " + file + ": " + data.Path().substr(0, data.Path().size() - 1) +
               " 属于 root:" + std::to_string(DeskGroup) + "，权限 2770，";
    }

    TempDir code, data, marks;
};

} // namespace

// Operator A copies a library into the shared data folder and names it in
// Option.ini, or links the reader library to it: root's check loads nothing
// of it and names the file's folder, owner and mode. What root's tools do
// load (modules and libraries in root's own code folder) runs as nobody,
// with the data folder's group alone, never as root.
TEST(AdminCheck, RootLoadsNothingOperatorsCouldChangeAndTheRestOnlyAsNobody) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the tools drop root's rights only when run as root";
    RootsCheck desk;
    // User, group and list of further groups, compared as a whole: "65534 4242 4242". A group of
    // root's left over in the list would make the comparison fail.
    const std::string nobody =
        "65534 " + std::to_string(DeskGroup) + " " + std::to_string(DeskGroup);

    desk.Settings("[DoorlockOption]\r\nDriverLibrary=" + desk.data.File("x.so") + "\r\n");
    TRun run = desk.Admin("check --kinds doorlock " + desk.code.Path());
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("fault: " + desk.Refusal(desk.data.File("x.so"))), std::string::npos)
        << run.output;
    // The message alone would not prove that nothing was run; the missing mark does.
    EXPECT_EQ(desk.Mark(), "not loaded");

    // The same file given on the command line, without any setting: naming it by hand does not get
    // it past the rule.
    run = desk.Admin("check-driver " + desk.data.File("x.so"));
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("fault: " + desk.Refusal(desk.data.File("x.so"))), std::string::npos)
        << run.output;
    EXPECT_EQ(desk.Mark(), "not loaded");

    // A relative DriverLibrary names the code folder's module.
    desk.Settings("[DoorlockOption]\r\nDriverLibrary=trusted.so\r\n");
    // The working folder is the data folder, which has no trusted.so, so success here means that
    // the name was looked up in the code folder.
    run = desk.Admin("check --kinds doorlock " + desk.code.Path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(desk.Mark(), nobody);

    run = desk.Admin("check-driver " + desk.code.File("trusted.so"));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(desk.Mark(), nobody);

    // The reader library, loaded by the check's probe.
    desk.Settings("");
    // The link itself lies in root's folder, where only root can change it, but it leads to a file
    // that operators can replace. The check has to judge the file at its end.
    std::filesystem::create_symlink(desk.data.File("x.so"), desk.code.File("libtermb.so"));
    run = desk.Admin("check --kinds police " + desk.code.Path());
    EXPECT_NE(run.output.find("fault: " + desk.Refusal(desk.code.File("libtermb.so"))),
              std::string::npos)
        << run.output;
    EXPECT_EQ(desk.Mark(), "not loaded");
    // The link is removed before the copy, since copy_file() refuses a name that is already taken.
    std::filesystem::remove(desk.code.File("libtermb.so"));
    std::filesystem::copy_file(desk.code.File("trusted.so"), desk.code.File("libtermb.so"));
    run = desk.Admin("check --kinds police " + desk.code.Path());
    // The test module is no reader library, so this fault is the expected outcome: it shows that
    // the library was loaded and searched for functions, and the mark below shows under which
    // account.
    EXPECT_NE(run.output.find("lacks functions the driver calls"), std::string::npos) << run.output;
    EXPECT_EQ(desk.Mark(), nobody);
}

// A setting, or a module's setting, holding an escape sequence that moves the
// cursor up and erases the line there (where a fault was just shown): the
// check shows it escaped, and no byte of it reaches the terminal raw.
TEST(AdminCheck, ControlCharactersInWhatItQuotesReachTheTerminalEscaped) {
    const std::string erase = "\x1B[1A\x1B[2K";
    CheckFolder folder;
    std::filesystem::copy_file(Bin + "/tavrel-driver-host", folder.dir.File("tavrel-driver-host"));
    folder.WriteSettings(
        "DoorlockPortNo=" + std::to_string(FreePort()) +
        "\r\n[DoorlockOption]\r\nDelayMinutes=ten" + erase + "\r\nDriverLibrary=" + TestLib +
        "/libtavrel-example-driver.so\r\n[DoorlockDriver]\r\nPort=/dev/tty" + erase + "\a0\r\n");
    TRun run = ::Run(Bin + "/tavrel-admin check --kinds doorlock " + folder.dir.Path());
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // The doubled backslashes stand for one each: the check has to print the visible characters
    // \x1B in place of the escape byte. In the second finding \x07 is the bell character and the 0
    // after it an ordinary digit of the port's name.
    const std::string shown = "\\x1B[1A\\x1B[2K";
    for (const std::string& finding :
         {"fault: Option.ini line 6: DelayMinutes=ten" + shown + ": not a whole number",
          "value \"/dev/tty" + shown + "\\x070\""})
        EXPECT_NE(run.output.find(finding), std::string::npos) << finding << "\n" << run.output;
    // Looks at the whole output, error stream included, not only at the two quoted values. The
    // cast matters for the Chinese text: its UTF-8 bytes are 0x80 and above, and where char is
    // signed they would be negative and count as control characters.
    EXPECT_EQ(
        std::count_if(run.output.begin(), run.output.end(),
                      [](char c) { return c != '\n' && static_cast<unsigned char>(c) < 0x20; }),
        0)
        << "raw control characters in the output";
}
