#include "common/Version.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace tavrel::test;

namespace {

const std::string Bin = TAVREL_BIN_DIR;

struct TOutcome {
    int exitCode = -1;
    std::string out, err;
};

// Runs the program copied into `dir`, as an installation would, offscreen.
TOutcome RunIn(const TempDir& dir, const std::string& program, const std::string& arguments) {
    std::filesystem::copy_file(Bin + "/" + program, dir.File(program),
                               std::filesystem::copy_options::overwrite_existing);
    std::string command = "cd " + dir.Path() + " && QT_QPA_PLATFORM=offscreen ./" + program + " " +
                          arguments + " >" + dir.File("out") + " 2>" + dir.File("err") +
                          " </dev/null";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(dir.File("out")),
            ReadFile(dir.File("err"))};
}

// Gives every kind the same free port, whichever program reads the settings.
uint16_t WriteFreePorts(const TempDir& dir) {
    std::string port = std::to_string(FreePort());
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nPolicePortNo=" + port +
                                          "\r\nDoorlockPortNo=" + port +
                                          "\r\nMemberPortNo=" + port + "\r\n");
    return static_cast<uint16_t>(std::stoi(port));
}

const char* const Programs[] = {"tavrel-interface",  "tavrel-doorlock-sim", "tavrel-member-sim",
                                "tavrel-admin",      "tavrel-request",      "tavrel-reader-host",
                                "tavrel-driver-host"};
const char* const Servers[] = {"tavrel-interface", "tavrel-doorlock-sim", "tavrel-member-sim"};

} // namespace

TEST(ProgramArguments, EveryProgramAnswersHelpAndVersion) {
    for (const char* program : Programs) {
        SCOPED_TRACE(program);
        TempDir dir;
        TOutcome help = RunIn(dir, program, "--help");
        EXPECT_EQ(help.exitCode, 0) << help.err;
        EXPECT_EQ(help.out.rfind(std::string("usage: ") + program, 0), 0u) << help.out;
        TOutcome version = RunIn(dir, program, "--version");
        EXPECT_EQ(version.exitCode, 0) << version.err;
        EXPECT_EQ(version.out, std::string(program) + " " + tavrel::ProgramVersion + "\n");
    }
}

// A mistyped option must not leave a server running on settings nobody meant:
// usage on standard error, exit 64, and nothing started (no log, no port).
TEST(ProgramArguments, AnUnknownArgumentStartsNothing) {
    for (const char* program : Programs) {
        SCOPED_TRACE(program);
        TempDir dir;
        WriteFreePorts(dir);
        TOutcome outcome = RunIn(dir, program, "--prot 9000");
        EXPECT_EQ(outcome.exitCode, 64);
        EXPECT_NE(outcome.err.find("usage: "), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            EXPECT_NE(entry.path().extension(), ".LOG") << "the program did not start";
    }
}

// An option where tavrel-admin expects a folder, a list or a library is a
// mistake, never the name of one to check or load.
TEST(ProgramArguments, TheAdminToolTakesNoOptionForAName) {
    for (const char* arguments :
         {"check --kinds", "check --kinds doorlock --x", "check-driver", "check-driver --exercise",
          "check-driver --x lib.so", "set-password --x", "acknowledge-cards --x",
          "create-database --replace-access --x", "check a b"}) {
        SCOPED_TRACE(arguments);
        TempDir dir;
        TOutcome outcome = RunIn(dir, "tavrel-admin", arguments);
        EXPECT_EQ(outcome.exitCode, 64) << outcome.out << outcome.err;
        EXPECT_NE(outcome.err.find("unknown command or arguments\nusage: "), std::string::npos)
            << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
}

// Qt's own options are Qt's: a server given one runs as without it.
TEST(ProgramArguments, QtsOwnOptionsReachQt) {
    for (const char* program : Servers) {
        SCOPED_TRACE(program);
        TempDir dir;
        uint16_t port = WriteFreePorts(dir);
        ProgramProcess process(Bin + "/" + program, dir.Path(), 0, {"-platform", "offscreen"});
        EXPECT_TRUE(process.WaitListening(port));
        process.Signal(SIGTERM);
        EXPECT_EQ(process.WaitExit(), 0) << "stopped by SIGTERM: a clean stop";
    }
}

// The one program serves the kind its command line names, the police
// interface without one; a kind it does not know, or a doubtful --kind,
// starts nothing. Each kind gets a port of its own here, so the port that
// listens shows which kind runs.
TEST(ProgramArguments, KindChoosesTheInterface) {
    struct Case {
        const char* program;
        std::vector<std::string> arguments;
        const char* runs; // the kind whose port listens; none: exit 64
        const char* says; // on standard error when refused
    } cases[] = {
        {"tavrel-interface", {}, "police", ""},
        {"tavrel-interface", {"--kind", "police"}, "police", ""},
        {"tavrel-interface", {"--kind", "doorlock"}, "doorlock", ""},
        {"tavrel-interface", {"--kind=member"}, "member", ""},
        {"tavrel-interface", {"-platform", "offscreen", "--kind", "doorlock"}, "doorlock", ""},
        {"tavrel-doorlock-sim", {"--kind", "doorlock"}, "doorlock", ""},
        {"tavrel-interface", {"--kind", "Police"}, nullptr, "unknown kind: Police"},
        {"tavrel-interface", {"--kind", "scan"}, nullptr, "police, doorlock or member"},
        {"tavrel-interface", {"--kind="}, nullptr, "unknown kind: "},
        {"tavrel-interface", {"--kind"}, nullptr, "--kind needs a kind"},
        {"tavrel-interface", {"--kind", "police", "--kind", "doorlock"}, nullptr, "more than once"},
        {"tavrel-member-sim", {"--kind", "police"}, nullptr, "(it runs member)"},
    };
    for (const Case& c : cases) {
        std::string arguments;
        for (const std::string& argument : c.arguments)
            arguments += " '" + argument + "'";
        SCOPED_TRACE(c.program + arguments);
        TempDir dir;
        std::map<std::string, uint16_t> ports = {
            {"police", FreePort()}, {"doorlock", FreePort()}, {"member", FreePort()}};
        WriteFile(dir.File("Option.ini"),
                  "[SysOption]\r\nPolicePortNo=" + std::to_string(ports["police"]) +
                      "\r\nDoorlockPortNo=" + std::to_string(ports["doorlock"]) +
                      "\r\nMemberPortNo=" + std::to_string(ports["member"]) + "\r\n");
        if (!c.runs) {
            TOutcome outcome = RunIn(dir, c.program, arguments);
            EXPECT_EQ(outcome.exitCode, 64);
            EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
            for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
                EXPECT_NE(entry.path().extension(), ".LOG") << "the program did not start";
            continue;
        }
        ProgramProcess process(Bin + "/" + c.program, dir.Path(), 0, c.arguments);
        ASSERT_TRUE(process.WaitListening(ports[c.runs]));
        process.Signal(SIGTERM);
        EXPECT_EQ(process.WaitExit(), 0);
    }
}
