// Breaking things on purpose against the built programs, each started alone
// in a folder of its own and spoken to only over TCP. Every loop is bounded
// in count and time, and whatever a test starts it stops.
#include "DoorlockRequests.h"
#include "common/Codepage.h"
#include "common/DateTime.h"
#include "support/ProgramProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <sched.h>
#include <set>
#include <sqlite3.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;
using namespace std::chrono_literals;

namespace {

// The length is given by hand because a plain literal would end at the embedded NUL: 33 characters
// of markup plus the NUL make 34.
const std::string EmptyPolice("<PoliceResponse></PoliceResponse>\0", 34);

// A program in a fresh folder with the given Option.ini, optionally with a
// record database.
struct Installation {
    // Everything the program reads at its start is put in the folder first, and the process comes
    // last. The constructor does not wait for the port, so a test calls WaitListening before it
    // connects. sysOption comes without a line end, which is added here; doorlockOption closes the
    // file and brings its own.
    Installation(const std::string& program, const std::string& sysOption,
                 const std::string& doorlockOption = "", bool database = true) {
        port = FreePort();
        if (database)
            CreateDatabase();
        WriteFile(dir.File("Option.ini"), "[SysOption]\r\n" + sysOption + "\r\n" +
                                              PortKey(program) + "=" + std::to_string(port) +
                                              "\r\n[DoorlockOption]\r\n" + doorlockOption);
        // The link puts the simulated library into the folder under the name libtermb.so, and has
        // to be there before the process starts.
        if (program == "tavrel-interface")
            std::filesystem::create_symlink(TAVREL_BIN_DIR "/libtermb-sim.so",
                                            dir.File("libtermb.so"));
        process = std::make_unique<ProgramProcess>(TAVREL_BIN_DIR "/" + program, dir.Path());
    }
    // A program that is neither of the two simulators named here falls through to the police key.
    static std::string PortKey(const std::string& program) {
        return program == "tavrel-doorlock-sim" ? "DoorlockPortNo"
               : program == "tavrel-member-sim" ? "MemberPortNo"
                                                : "PolicePortNo";
    }
    void CreateDatabase() {
        ASSERT_EQ(std::system((TAVREL_BIN_DIR "/tavrel-admin create-database " + dir.Path() +
                               " 2>/dev/null")
                                  .c_str()),
                  0);
    }
    // The name is worked out from today's date at each call, so nothing should hold on to it
    // across midnight.
    std::string LogFile() const { return dir.File(TDateTime::Now().FormatCompactDate() + ".LOG"); }
    // The log is converted to UTF-8 so that the Chinese literals in the tests can be searched for
    // as they stand.
    std::string Log() const { return GbkToUtf8(ReadFile(LogFile())); }
    // Returns the first column of each row as text, with NULL as an empty string. A file that does
    // not open or a statement that does not compile gives an empty list, which a comparison with
    // expected rows then reports.
    std::vector<std::string> Rows(const std::string& sql) const {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        // Read-write: after a kill the next reader rolls back the transaction
        // the killed program left unfinished.
        if (sqlite3_open_v2(dir.File("Client.mdb").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
            SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
                    // SQLite's text pointer lasts only until the next step, so the value is copied
                    // into the vector before the loop goes on.
                    rows.emplace_back(text ? text : "");
                }
            }
            // After a failed prepare the statement is still null, and finalizing null does
            // nothing.
            sqlite3_finalize(statement);
        }
        // This stands outside the condition because SQLite usually hands out a handle even when
        // opening fails, and that one has to be closed too.
        sqlite3_close(db);
        return rows;
    }

    // Members are destroyed in reverse order, so the process object goes before the folder its
    // program runs in. Keep the folder declared first.
    TempDir dir;
    uint16_t port = 0;
    std::unique_ptr<ProgramProcess> process;
};

// The search resumes one character after the last hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Raises the soft limit to the hard one, which needs no privilege. A child starts with its
// parent's limits, so a test calls this before it starts the program.
void RaiseOwnFileLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

TEST(Robustness, OnlyAllowedClientsAreServed) {
    Installation only("tavrel-interface", "AllowedClients=127.0.0.1");
    Installation block("tavrel-interface", "AllowedClients=10.0.0.0/8, 127.0.0.0/30");
    Installation unset("tavrel-interface", "");
    for (Installation* i : {&only, &block, &unset})
        ASSERT_TRUE(i->process->WaitListening(i->port));

    TestClient stranger(only.port, "127.0.0.2");
    stranger.Send(std::string("<PoliceRequest/>\0", 17));
    EXPECT_EQ(stranger.ReadAll(), "");
    // An empty answer alone could also mean that the server kept silent. Without a timeout it
    // means that the server closed the connection.
    EXPECT_FALSE(stranger.TimedOut());
    EXPECT_EQ(Exchange(only.port, "x", "127.0.0.1"), EmptyPolice);
    EXPECT_EQ(Exchange(block.port, "x", "127.0.0.2"), EmptyPolice);
    EXPECT_EQ(Exchange(unset.port, "x", "127.0.0.2"), EmptyPolice) << "loopback is the machine";

    std::string log = only.Log();
    EXPECT_NE(log.find("拒绝连接: 127.0.0.2"), std::string::npos) << log;
    EXPECT_EQ(Count(log, "收到消息"), 1u) << "the stranger's request was never read";
}

TEST(Robustness, AReadOnlyFolderStillAnswersAndWritesNoLog) {
    Installation police("tavrel-interface", "");
    WriteFile(police.dir.File("termb-sim.ini"), "[Card]\nName=x\nIDCode=1\n");
    ASSERT_TRUE(police.process->WaitListening(police.port));
    // The start's last line comes just after it listens; once it is there,
    // nothing writes until the request, and without the file the log
    // cannot be made. (Waiting for the file alone let that line make the
    // file again after its removal, and the request's lines follow it.)
    ASSERT_TRUE(WaitFor([&] { return police.Log().find("服务器已经启动") != std::string::npos; }));
    std::filesystem::remove(police.LogFile());
    // Declared after the installation, so the guard is destroyed first and the folder is removed
    // after it.
    Immutable guard(police.dir.Path());
    if (!guard.Active())
        GTEST_SKIP() << "chattr +i is not available here";
    // A line of the start written between the removal and the guard makes
    // the file again; the request's lines must not reach it all the same.
    auto logged = [&] {
        // The word "none" keeps a missing log apart from an empty one, so a file created by the
        // request shows up as a change even with nothing in it.
        return FileExists(police.LogFile()) ? ReadFile(police.LogFile()) : std::string("none");
    };
    std::string before = logged();
    // The IDCode set above comes back in the answer, which shows that the request was carried out
    // and not merely accepted.
    EXPECT_NE(Exchange(police.port, "x").find("<IdCardNo>1</IdCardNo>"), std::string::npos);
    EXPECT_EQ(logged(), before);
}

TEST(Robustness, ALockedDatabaseDelaysButDoesNotFailARequest) {
    Installation doorlock("tavrel-doorlock-sim", "", "SaveDoorlockRecord=1\r\n");
    ASSERT_TRUE(doorlock.process->WaitListening(doorlock.port));
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(doorlock.dir.File("Client.mdb").c_str(), &holder), SQLITE_OK);
    // An exclusive transaction keeps other connections from writing until it ends, and it stays
    // open across the whole exchange that follows.
    ASSERT_EQ(sqlite3_exec(holder, "begin exclusive", nullptr, nullptr, nullptr), SQLITE_OK);
    // Held for longer than the program waits for a lock.
    EXPECT_TRUE(Answered200(Exchange(doorlock.port, Issue("locked"))));
    sqlite3_exec(holder, "rollback", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    // The delayed write leaves its trace in SQLite's own wording, which shows that the request
    // really met the lock and did not slip past it.
    EXPECT_NE(doorlock.Log().find("database is locked"), std::string::npos) << doorlock.Log();
    EXPECT_TRUE(Answered200(Exchange(doorlock.port, Issue("free"))));
    EXPECT_EQ(doorlock.Rows("select RegisterId from T_IssueCardRecord"),
              (std::vector<std::string>{"locked", "free"}))
        << "the row the lock held back is written first";
}

TEST(Robustness, ADatabaseCreatedLaterIsUsedFromTheNextRequest) {
    Installation doorlock("tavrel-doorlock-sim", "", "SaveDoorlockRecord=1\r\n",
                          /*database=*/false);
    ASSERT_TRUE(doorlock.process->WaitListening(doorlock.port));
    EXPECT_TRUE(Answered200(Exchange(doorlock.port, Issue("before"))));
    // The program is not restarted here, so it has to notice the new file by itself when the next
    // request comes.
    doorlock.CreateDatabase();
    EXPECT_TRUE(Answered200(Exchange(doorlock.port, Issue("after"))));
    EXPECT_EQ(doorlock.Rows("select RegisterId from T_IssueCardRecord"),
              (std::vector<std::string>{"before", "after"}))
        << "the row kept while there was no database is written first";
}

TEST(Robustness, AThousandIssuesFromFiftyClientsLoseNothing) {
    Installation doorlock("tavrel-doorlock-sim", "", "SaveDoorlockRecord=1\r\n");
    ASSERT_TRUE(doorlock.process->WaitListening(doorlock.port));
    constexpr int Clients = 50, PerClient = 20;
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    // Past the deadline the clients send nothing more, so a slow server ends in a wrong total
    // below instead of a test that hangs.
    auto deadline = std::chrono::steady_clock::now() + 120s;
    for (int c = 0; c < Clients; ++c) {
        // The client number is captured by value because the loop changes it while the threads
        // run; the rest is shared by reference.
        clients.emplace_back([&, c] {
            for (int i = 0; i < PerClient && std::chrono::steady_clock::now() < deadline; ++i) {
                try {
                    // The result adds 0 or 1 to the shared total. An exception must not leave a
                    // thread function, as that would end the whole test program; the request it
                    // cost is missing from the total instead.
                    answered += Answered200(Exchange(
                        doorlock.port, Issue("c" + std::to_string(c) + "-" + std::to_string(i))));
                } catch (const std::exception&) {
                }
            }
        });
    }
    for (auto& client : clients)
        client.join();
    EXPECT_EQ(answered, Clients * PerClient);
    // Counting distinct ids keeps a row written twice from making up for one that was lost: 50
    // clients with 20 issues each must leave 1000 different ids.
    EXPECT_EQ(doorlock.Rows("select count(distinct RegisterId) from T_IssueCardRecord"),
              std::vector<std::string>{std::to_string(Clients * PerClient)});

    // Every entry whole: a stamped line, or the request line, marked by its
    // TAB, that follows "收到消息: ", never two entries mixed in one line.
    std::istringstream lines(doorlock.Log());
    std::string line;
    // getline removes the line feed but leaves the carriage return, so both patterns end in one.
    // regex_match has to cover the whole line, so anything mixed into an entry makes it fail.
    const std::regex stamped(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (收到消息: |执行操作->|房间\(03\)发卡成功|完成一次操作|门锁接口监听服务器已经启动\.\.\. 端口 \d+)\r)");
    const std::regex request(R"(\t<DoorRequest type="IssueCard">.*</DoorRequest>\r)");
    size_t entries = 0;
    while (std::getline(lines, line)) {
        bool whole = std::regex_match(line, stamped) || std::regex_match(line, request);
        EXPECT_TRUE(whole) << line;
        // One broken line is enough to fail the test; going on could print thousands more.
        if (!whole)
            break;
        // A request line starts with a TAB and belongs to the entry before it, so it adds nothing.
        // The line cannot be empty here, since both patterns need characters.
        entries += line[0] != '\t';
    }
    // Each issue leaves a received, an executing, a card-issued and a completed entry: 4 x 50 x 20
    // + 1 = 4001.
    EXPECT_EQ(entries, 4u * Clients * PerClient + 1) << "four per issue, and the start";
}

TEST(Robustness, AKillDuringABurstLosesNoAnsweredIssue) {
    Installation doorlock("tavrel-doorlock-sim", "", "SaveDoorlockRecord=1\r\n");
    ASSERT_TRUE(doorlock.process->WaitListening(doorlock.port));
    std::mutex lock;
    std::set<std::string> answered;
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Eight clients with up to 500 issues each make 4000, far more than the 100 answers awaited
    // below, so the kill is meant to fall in the middle of the traffic.
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < 500 && !stop && std::chrono::steady_clock::now() < deadline; ++i) {
                std::string id = "k" + std::to_string(c) + "-" + std::to_string(i);
                try {
                    if (Answered200(Exchange(doorlock.port, Issue(id)))) {
                        // An id goes in only after its answer has been read, so the set holds
                        // nothing the program did not confirm.
                        std::lock_guard<std::mutex> guard(lock);
                        answered.insert(id);
                    }
                } catch (const std::exception&) {
                    return; // the program is gone
                }
            }
        });
    }
    // This is an EXPECT and not an ASSERT because an early return would destroy threads that are
    // still joinable, which ends the test program. The kill and the joins below have to run in any
    // case.
    EXPECT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return answered.size() >= 100;
        },
        60s));
    doorlock.process->Signal(SIGKILL);
    EXPECT_NE(doorlock.process->WaitExit(), -1);
    stop = true;
    // Once all are joined no other thread touches the set, so it is read below without the mutex.
    for (auto& client : clients)
        client.join();

    std::vector<std::string> rows = doorlock.Rows("select RegisterId from T_IssueCardRecord");
    ASSERT_FALSE(rows.empty());
    // The check goes one way. A row whose answer was cut off by the kill may be stored without
    // being in the answered set.
    std::set<std::string> stored(rows.begin(), rows.end());
    for (const std::string& id : answered)
        EXPECT_TRUE(stored.count(id)) << id << " was answered but has no journal row";
    EXPECT_GE(answered.size(), 100u);
}

TEST(Robustness, TenThousandIdleConnectionsDoNotStopService) {
    RaiseOwnFileLimit();
    Installation member("tavrel-member-sim", "");
    ASSERT_TRUE(member.process->WaitListening(member.port));
    std::vector<std::unique_ptr<TestClient>> idle;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // If the deadline cuts this short, the size check below fails, so the request is not tried
    // against fewer connections than the test is about.
    for (int i = 0; i < 10000 && std::chrono::steady_clock::now() < deadline; ++i)
        idle.push_back(std::make_unique<TestClient>(member.port));
    ASSERT_EQ(idle.size(), 10000u);
    EXPECT_NE(Exchange(member.port, "<M type=\"WriteMemberCard\"><a/><b>1</b><c/><d/><e/></M>")
                  .find("<ResultCode>200</ResultCode>"),
              std::string::npos);
    EXPECT_TRUE(member.process->Running());
}

TEST(Robustness, ConnectionsThatNeverFinishTheirRequestCannotHoldTheServer) {
    TempDir dir;
    uint16_t port = FreePort();
    WriteFile(dir.File("Option.ini"), "[SysOption]\r\nMemberPortNo=" + std::to_string(port) +
                                          "\r\nRequestReadSeconds=1\r\n");
    // Started directly and not through Installation, which has no way to pass a descriptor limit.
    ProgramProcess member(TAVREL_BIN_DIR "/tavrel-member-sim", dir.Path(), /*maxFiles=*/64);
    ASSERT_TRUE(member.WaitListening(port));
    // More half-sent requests than the program has descriptors, all kept
    // open by their clients.
    std::vector<std::unique_ptr<TestClient>> stalled;
    for (int i = 0; i < 100; ++i) {
        stalled.push_back(std::make_unique<TestClient>(port));
        // Without the closing NUL the request stays unfinished, so the server can only wait for
        // more or give up on the client.
        stalled.back()->Send("<M");
    }
    std::string answer;
    // Early tries may fail while the stalled clients still hold the descriptors. A refused or
    // broken exchange therefore counts as not yet, and the next try follows until the one-second
    // read limit has made room.
    EXPECT_TRUE(WaitFor(
        [&] {
            try {
                answer = Exchange(port, "<M type=\"WriteMemberCard\"><a/><b>1</b><c/><d/><e/></M>");
            } catch (const std::exception&) {
            }
            return answer.find("<ResultCode>200</ResultCode>") != std::string::npos;
        },
        60s))
        << "a real request is served while the stalled clients stay";
    std::string log = GbkToUtf8(ReadFile(dir.File(TDateTime::Now().FormatCompactDate() + ".LOG")));
    EXPECT_EQ(Count(log, "请求未在 1 秒内收完，连接已关闭: 127.0.0.1"), 1u)
        << "one line per address and minute";
}

TEST(Robustness, RunningOutOfDescriptorsIsLoggedOnceAndSurvived) {
    TempDir dir;
    uint16_t port = FreePort();
    WriteFile(dir.File("Option.ini"),
              "[SysOption]\r\nMemberPortNo=" + std::to_string(port) + "\r\n");
    ProgramProcess member(TAVREL_BIN_DIR "/tavrel-member-sim", dir.Path(), /*maxFiles=*/64);
    ASSERT_TRUE(member.WaitListening(port));
    {
        // More idle clients than the program has descriptors: the kernel
        // completes their connections; the program takes as many as leave it
        // descriptors for its log and database, the rest wait in the queue.
        std::vector<std::unique_ptr<TestClient>> idle;
        // The clients belong to this block, so leaving it drops them all and gives the program its
        // descriptors back.
        for (int i = 0; i < 100; ++i)
            idle.push_back(std::make_unique<TestClient>(port));
        const std::string log = dir.File(TDateTime::Now().FormatCompactDate() + ".LOG");
        EXPECT_TRUE(WaitFor([&] {
            return GbkToUtf8(ReadFile(log)).find("连接数已达上限") != std::string::npos;
        })) << "the shortage is logged";
    }
    // Once the idle clients are gone, service goes on.
    std::string answer;
    // The program needs a moment to see that the clients have gone, so the request is repeated
    // until it gets through.
    EXPECT_TRUE(WaitFor([&] {
        try {
            answer = Exchange(port, "<M type=\"WriteMemberCard\"><a/><b>1</b><c/><d/><e/></M>");
        } catch (const std::exception&) {
        }
        return answer.find("<ResultCode>200</ResultCode>") != std::string::npos;
    }));
    EXPECT_TRUE(member.Running());
    std::string log = GbkToUtf8(ReadFile(dir.File(TDateTime::Now().FormatCompactDate() + ".LOG")));
    EXPECT_EQ(Count(log, "连接数已达上限"), 1u) << "logged once";
    // The idle clients sent nothing, so the one message is the request that was finally served.
    EXPECT_EQ(Count(log, "收到消息"), 1u) << "the request after the shortage was logged";
}

TEST(Robustness, HostileBodiesAreRefusedAndTheServerGoesOn) {
    Installation doorlock("tavrel-doorlock-sim", "");
    ASSERT_TRUE(doorlock.process->WaitListening(doorlock.port));
    // The opening tag has 19 bytes and each nested one 3, so 5327 levels make exactly 16000 bytes.
    // That is shorter than the first body below, which tests length.
    std::string deep = "<R type=\"ReadCard\">";
    while (deep.size() < 16000)
        deep += "<a>";
    // In turn: 16385 bytes with no NUL, one more than 16 KiB; deep nesting; entities that each
    // repeat the one before ten times, so ten characters grow to 10000; and a type beginning with
    // C0 AF, which is not valid UTF-8.
    const std::vector<std::string> refused = {
        std::string(16385, 'a'),
        deep + std::string(1, '\0'),
        "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><R type=\"IssueCard\">&d;</R>" +
            std::string(1, '\0'),
        std::string("<R type=\"\xC0\xAFReadCard\"/>\0", 23),
    };
    for (const std::string& body : refused) {
        TestClient client(doorlock.port);
        client.Send(body);
        EXPECT_EQ(client.ReadAll(), "") << body.substr(0, 60);
        EXPECT_FALSE(client.TimedOut());
    }
    // An external entity is never fetched: a request that declares one is
    // refused, and nothing of the file reaches the log.
    {
        TestClient client(doorlock.port);
        client.Send("<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM "
                    "\"file:///etc/passwd\">]><R type=\"ReadCard\">&x;</R>" +
                    std::string(1, '\0'));
        EXPECT_EQ(client.ReadAll(), "");
        EXPECT_FALSE(client.TimedOut());
    }
    // An ordinary /etc/passwd has an entry beginning with "root:", so finding that text would show
    // that the file had been read.
    EXPECT_EQ(doorlock.Log().find("root:"), std::string::npos);

    // A client that sends one byte a second holds nobody up and is answered.
    Installation police("tavrel-interface", "");
    ASSERT_TRUE(police.process->WaitListening(police.port));
    TestClient slow(police.port);
    // The explicit length keeps the NUL as the third byte; it ends the slow request, which can be
    // answered only after that.
    for (char byte : std::string("ab\0", 3)) {
        slow.Send(std::string(1, byte));
        // Another client is served in full between the bytes, while the slow request is still
        // open.
        EXPECT_EQ(Exchange(police.port, "meanwhile"), EmptyPolice);
        std::this_thread::sleep_for(1s); // the pace of the slow client, not a wait for a result
    }
    EXPECT_EQ(slow.ReadAll(), EmptyPolice);
    EXPECT_TRUE(doorlock.process->Running());
}

TEST(Robustness, AMemberClientThatDoesNotReadItsLargeAnswerCannotStallTheDevice) {
    // On loopback's usual MTU of 64 KiB the buffers swallow the answer; an
    // ordinary link's MTU of 1500 keeps it on the server's side, as a slow
    // PMS across the network would.
    if (::unshare(CLONE_NEWNET) != 0)
        GTEST_SKIP() << "no network namespace of its own here (" << std::strerror(errno)
                     << "): this test needs root";
    // A new network namespace starts with its loopback down, so it is brought up here together
    // with the smaller MTU.
    if (std::system("ip link set lo mtu 1500 up") != 0)
        GTEST_SKIP() << "cannot bring up lo in the new network namespace (no ip command?)";
    // The program has to be started after the namespace is set up, because a child process
    // inherits the one its parent is in.
    Installation member("tavrel-member-sim", "SendTimeoutSeconds=2");
    ASSERT_TRUE(member.process->WaitListening(member.port));
    // A guest name of ampersands grows fivefold in the answer.
    std::string write = "<M type=\"WriteMemberCard\"><a/><b>1</b><c>8888</c><d>2027-12-31</d>"
                        "<e><![CDATA[" +
                        std::string(16000, '&') + "]]></e></M>";
    // CDATA lets the ampersands travel unescaped, so the request stays near 16000 bytes. Read
    // back, each takes five characters, which gives the 80000 bytes the later answers must exceed.
    ASSERT_NE(Exchange(member.port, write).find("<ResultCode>200</ResultCode>"), std::string::npos);
    const std::string read = "<M type=\"ReadMemberCard\"><a/><f>1</f></M>";

    // A raw socket is used so that the receive buffer can be made small before connecting; set
    // later, it might not hold back the window offered to the server.
    int stalled = ::socket(AF_INET, SOCK_STREAM, 0);
    int small = 1024;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(member.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::string request = read + std::string(1, '\0');
    // The request is sent whole, and nothing is read from this socket afterwards, so its answer
    // has to wait on the server's side.
    ASSERT_EQ(::send(stalled, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));

    // The next member requests are answered at once, whole.
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(Exchange(member.port, read).size(), 80000u) << i;
    // The 2 seconds in the message are the SendTimeoutSeconds given above. The socket stays open
    // until the line appears, so it is the server that ends the connection.
    EXPECT_TRUE(WaitFor([&] {
        return GbkToUtf8(ReadFile(member.LogFile()))
                   .find("客户端未在 2 秒内取走应答，连接已关闭: 127.0.0.1") != std::string::npos;
    }));
    ::close(stalled);
    member.process->Signal(SIGTERM);
    // The value is a raw wait status, so it is taken apart: death by a signal fails the check just
    // as a nonzero exit code does.
    int status = member.process->WaitExit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
