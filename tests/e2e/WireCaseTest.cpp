// Request/response exchanges kept as files, so that an exchange captured from
// a PMS becomes a test without any C++. See tests/e2e/cases/README.md.
#include "e2e/WireCaseFiles.h"

#include "app/InterfaceKindTableUnit.h"
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "common/IniFile.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "support/WebClient.h"
#include "transport/request/FramingUnit.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <iostream>
#include <regex>
#include <sstream>

using namespace tavrel;
using namespace tavrel::test;
namespace fs = std::filesystem;

namespace {

// How each interface kind's host is set up in a fresh folder: its program
// (in build/bin) and its port keys are its row's.
struct THost {
    const char* kind;          // the row's name, and the folder under cases/
    const char* simulatorFile; // the simulated device's settings, next to the program

    const TInterfaceKindRow& Row() const { return *FindInterfaceKind(std::string_view(kind)); }
};

const THost Hosts[] = {
    {"police", "termb-sim.ini"},
    {"doorlock", "doorlock-sim.ini"},
    {"member", "member-sim.ini"},
};

// Every case runs through each door, with the same expected answers.
enum class TDoor { Raw, WebSocket, Http };
constexpr TDoor Doors[] = {TDoor::Raw, TDoor::WebSocket, TDoor::Http};

const char* DoorName(TDoor door) {
    switch (door) {
    case TDoor::Raw:
        return "raw";
    case TDoor::WebSocket:
        return "websocket";
    case TDoor::Http:
        return "http";
    }
    return "";
}

struct TWireCase {
    const THost* host;
    fs::path base; // the case's files without their extension
    TDoor door;
};

void PrintTo(const TWireCase& c, std::ostream* os) {
    *os << c.base.string() << " (" << DoorName(c.door) << ")";
}

// What the server sent back for `request` through the door: the raw port's
// bytes, NUL and all, or for a web door the answer with the NUL the raw
// port would have ended it with; empty when it gave none. A web door that
// gives none must say so: the WebSocket ends, HTTP sends an error status
// with an empty body.
std::string AskThrough(TDoor door, uint16_t port, uint16_t webPort, const std::string& request) {
    const std::string nul(1, '\0');
    switch (door) {
    case TDoor::Raw: {
        TestClient client(port);
        client.Send(request + nul);
        return client.ReadAll();
    }
    case TDoor::WebSocket: {
        WebSocketClient client(webPort);
        client.Send(request);
        std::optional<std::string> answer = client.Read();
        EXPECT_TRUE(answer || client.CloseCode() != 0) << "no answer, and the WebSocket still open";
        return answer ? *answer + nul : "";
    }
    case TDoor::Http: {
        HttpResponse answer = HttpPost(webPort, request);
        if (answer.result() == http::status::ok)
            return answer.body() + nul;
        EXPECT_GE(answer.result_int(), 400u);
        EXPECT_EQ(answer.body(), "") << "never a made-up answer";
        return "";
    }
    }
    return "";
}

// A line of a case's .log as the request's door writes it: the .log files
// hold the raw port's lines, and a handler names a web door in the line of
// the request it received.
std::string ThroughTheDoor(const std::string& line, TDoor door) {
    static const std::string received = "收到消息: ";
    if (door == TDoor::Raw || line.rfind(received, 0) != 0)
        return line;
    const char* name = door == TDoor::WebSocket ? "WebSocket" : "HTTP";
    return "收到消息（" + std::string(name) + "）: " + line.substr(received.size());
}

// The day's log as lines, with the time stamps of the entries taken off.
std::vector<std::string> LogLines(const std::string& gbk) {
    static const std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");
    std::vector<std::string> lines;
    std::istringstream in(GbkToUtf8(gbk));
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::regex_replace(line, stamp, ""));
    }
    return lines;
}

std::vector<TWireCase> AllCases() {
    std::vector<TWireCase> cases;
    for (const THost& host : Hosts) {
        fs::path folder = fs::path(TAVREL_CASES_DIR) / host.kind;
        if (!fs::is_directory(folder))
            continue;
        std::vector<fs::path> requests;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".request")
                requests.push_back(entry.path());
        std::sort(requests.begin(), requests.end());
        for (const fs::path& request : requests)
            for (TDoor door : Doors)
                cases.push_back({&host, fs::path(request).replace_extension(), door});
    }
    return cases;
}

// Set by --update: the runner writes what the hosts answer into the
// .response files instead of comparing, after a deliberate change of the
// answers; the diff is then reviewed like code.
bool Updating = false;

// The .response file's form: one answer as it is, several each ended by a
// NUL; an answer the server never gave is empty.
std::string ResponseFile(const std::vector<std::string>& answers) {
    if (answers.size() == 1)
        return answers[0].empty() ? "" : answers[0].substr(0, answers[0].size() - 1);
    std::string file;
    for (const std::string& answer : answers)
        file += answer.empty() ? std::string(1, '\0') : answer;
    return file;
}

class WireCase : public ::testing::TestWithParam<TWireCase> {};

} // namespace

TEST_P(WireCase, AnswersAsRecorded) {
    const TWireCase& c = GetParam();
    TempDir dir;
    if (Updating && c.door != TDoor::Raw)
        GTEST_SKIP() << "the raw port's answers are what --update writes";
    uint16_t port = FreePort();
    uint16_t webPort = FreePort();
    auto file = [&](const char* extension) {
        return fs::path(c.base).replace_extension(extension);
    };

    std::string settings = fs::exists(file(".ini")) ? ReadFile(file(".ini").string()) : "";
    // One file serves both: the program reads only its own sections of
    // Option.ini, the simulated device only its own of its file.
    WriteFile(dir.File(c.host->simulatorFile), settings);
    WriteFile(dir.File("Option.ini"), Utf8ToGbk(settings));
    TIniFile option(dir.File("Option.ini"));
    option.WriteInteger("SysOption", PortKey(c.host->Row()), port);
    option.WriteInteger("SysOption", WebPortKey(c.host->Row()), webPort);
    option.UpdateFile();
    if (std::string(c.host->kind) == "police")
        fs::create_symlink(TAVREL_BIN_DIR "/libtermb-sim.so", dir.File("libtermb.so"));
    if (std::string(c.host->kind) == "doorlock") {
        std::string create =
            TAVREL_BIN_DIR "/tavrel-admin create-database " + dir.Path() + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(create.c_str()), 0);
    }

    ProgramProcess program(std::string(TAVREL_BIN_DIR "/") + c.host->Row().Program, dir.Path());
    ASSERT_TRUE(program.WaitListening(port)) << c.host->Row().Program << " did not start";
    ASSERT_TRUE(program.WaitListening(webPort)) << c.host->Row().Program << ": no web door";

    std::vector<std::string> requests = SplitAtNul(ReadCaseFile(file(".request")));
    if (c.door == TDoor::WebSocket)
        for (const std::string& request : requests)
            if (DecodeRequest(request).size() != request.size())
                GTEST_SKIP() << "a WebSocket text message is UTF-8 by its protocol, so a page "
                                "cannot send this request";
    std::string expected = ReadCaseFile(file(".response"));
    std::vector<std::string> responses =
        expected.empty() ? std::vector<std::string>{""} : SplitAtNul(expected);
    if (!Updating) {
        ASSERT_EQ(requests.size(), responses.size()) << "one response (or none) per request";
    }
    std::vector<std::string> answers;
    for (size_t i = 0; i < requests.size(); ++i) {
        answers.push_back(AskThrough(c.door, port, webPort, requests[i]));
        if (Updating)
            continue;
        std::string want = responses[i].empty() ? "" : responses[i] + std::string(1, '\0');
        EXPECT_EQ(answers[i], want) << "exchange " << i + 1;
    }
    if (Updating) {
        WriteFile(file(".response").string(), ResponseFile(answers));
        return;
    }

    if (fs::exists(file(".log"))) {
        std::vector<std::string> log =
            LogLines(ReadFile(dir.File(TDateTime::Now().FormatCompactDate() + ".LOG")));
        auto from = log.begin();
        std::istringstream want(ReadFile(file(".log").string()));
        for (std::string line; std::getline(want, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty())
                continue;
            line = ThroughTheDoor(line, c.door);
            auto found = std::find(from, log.end(), line);
            EXPECT_NE(found, log.end()) << "log line missing or out of order: " << line;
            if (found != log.end())
                from = found + 1;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WireCase, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<TWireCase>& info) {
                             std::string name = std::string(info.param.host->kind) + "_" +
                                                info.param.base.filename().string() + "_" +
                                                DoorName(info.param.door);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--update") {
            std::cerr << "unknown argument " << argv[i] << " (only --update and gtest's own)\n";
            return 64;
        }
        Updating = true;
    }
    return RUN_ALL_TESTS();
}
