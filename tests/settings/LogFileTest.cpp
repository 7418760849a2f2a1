#include "settings/LogFileUnit.h"

#include "common/Codepage.h"
#include "common/DateTime.h"
#include "support/PlantedName.h"
#include "support/TempDir.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Matches exactly 20 characters, 19 of date and time and one blank, which is where the offset 20
// in the tests comes from.
const std::regex Stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");

// Lets files of this process grow to `bytes` at most, as a full disk would:
// a write across the limit is cut short. SIGXFSZ is ignored meanwhile so
// that the write returns instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit is lowered, so no write can meet the limit while the signal
        // still has its default action of ending the process.
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, because an unprivileged
        // process could not raise it again in the destructor.
        limit.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    // Undoes the two steps in reverse: the limit goes back first, while the signal is still
    // ignored.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Active() const { return active_; }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
    bool active_ = false;
};

} // namespace

TEST(LogFile, IsNamedAfterTheStartUpDay) {
    // Only the date enters the name; the time of day is dropped.
    EXPECT_EQ(TLogFile::FileNameFor("/opt/tavrel/", TDateTime::Parse("2024-03-05 08:07:09")),
              "/opt/tavrel/20240305.LOG");
}

TEST(LogFile, EntriesAreStampedGbkLinesEndedByCrLf) {
    TempDir dir;
    TLogFile log(dir.File("20240305.LOG"));
    EXPECT_FALSE(FileExists(log.FileName)) << "creating the object writes nothing";
    // A request pretty-printed with bare LF, and a device's escape sequence.
    log.WriteLog("收到消息: \r\n<Request/>");
    log.WriteLog("收到消息: \r\n<R>\n\t<A>\x1B[31m</A>\n</R>");
    log.WriteLog("");

    std::string content = ReadFile(log.FileName);
    std::string text = GbkToUtf8(content);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, Stamp));
    EXPECT_EQ(m.position(), 0);
    const std::string first = "收到消息: \r\n\t<Request/>\r\n";
    EXPECT_EQ(text.substr(20, first.size()), first);
    const std::string second = "收到消息: \r\n\t<R>\r\n\t\\t<A>\\x1B[31m</A>\r\n\t</R>\r\n";
    EXPECT_EQ(text.substr(20 + first.size() + 20, second.size()), second)
        << "line breaks as CR LF and a TAB, other control characters escaped";
    // The empty message: a stamp, its blank, CR LF.
    std::string last = text.substr(text.size() - 22);
    EXPECT_TRUE(std::regex_match(last.substr(0, 20), Stamp)) << last;
    EXPECT_EQ(last.substr(20), "\r\n");
    EXPECT_NE(content.find("\xCA\xD5\xB5\xBD\xCF\xFB\xCF\xA2"), std::string::npos)
        << "the file holds GBK bytes";
}

// Two objects on one file stand for two programs of the desk writing the
// day's log, each through its own descriptor.
TEST(LogFile, ConcurrentEntriesOfOneOrTwoWritersStayWhole) {
    TempDir dir;
    TLogFile logs[] = {TLogFile(dir.File("x.LOG")), TLogFile(dir.File("x.LOG"))};
    constexpr int Threads = 8, Entries = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // Even threads take the first object and odd ones the second, so four threads share each
        // descriptor and both kinds of contention happen at once. The number t is captured by
        // value because the loop goes on changing it.
        threads.emplace_back([&log = logs[t % 2], t] {
            for (int i = 0; i < Entries; ++i)
                log.WriteLog("线程" + std::to_string(t) + " 条目" + std::to_string(i) + " " +
                             std::string(200, static_cast<char>('a' + t)));
        });
    }
    for (auto& thread : threads)
        thread.join();

    std::istringstream lines(GbkToUtf8(ReadFile(logs[0].FileName)));
    std::string line;
    int count = 0;
    // The back reference demands the same letter 200 times, so an entry mixed with another
    // thread's fails. getline removes only the LF, hence the CR at the end of the pattern.
    const std::regex Whole(
        R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} 线程(\d) 条目\d+ ([a-h])\2{199}\r)");
    while (std::getline(lines, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, Whole)) << line;
        // Ties the letter to the thread number: thread 3 must have written d.
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
        ++count;
    }
    EXPECT_EQ(count, Threads * Entries);
}

TEST(LogFile, AnUnwritableFolderDropsEntriesSilently) {
    TempDir dir;
    TLogFile log(dir.File("x.LOG"));
    {
        // The guard lives only in this block, so the folder is writable again for the entry that
        // follows.
        Immutable guard(dir.Path());
        if (!guard.Active())
            GTEST_SKIP() << "chattr +i is not available here";
        EXPECT_NO_THROW(log.WriteLog("lost"));
        EXPECT_FALSE(FileExists(log.FileName));
    }
    log.WriteLog("kept");
    EXPECT_NE(ReadFile(log.FileName).find("kept"), std::string::npos)
        << "the next entry tries again";
}

TEST(LogFile, AnEntryThatDoesNotFitIsAbsentAndTheNextOneWhole) {
    TempDir dir;
    TLogFile log(dir.File("x.LOG"));
    log.WriteLog("first");
    const std::string first = ReadFile(log.FileName);
    ASSERT_EQ(first.size(), 20u + 5 + 2);
    // The long entry takes 334 bytes: 20 of stamp, 10 for the GBK heading with its colon and
    // blank, 2 for CR LF, 300 letters and 2 for the last CR LF. A room of 1 cuts it inside the
    // stamp, 30 just before the first line break and 200 among the letters.
    for (size_t room : {size_t{1}, size_t{30}, size_t{200}}) {
        SCOPED_TRACE(room);
        {
            FileSizeLimit full(first.size() + room);
            ASSERT_TRUE(full.Active());
            log.WriteLog("收到消息: \r\n" + std::string(300, 'x'));
        }
        EXPECT_EQ(ReadFile(log.FileName), first) << "the part that fitted is cut off again";
    }
    log.WriteLog("next");
    std::string text = ReadFile(log.FileName);
    ASSERT_EQ(text.size(), first.size() + 20 + 4 + 2);
    EXPECT_EQ(text.substr(0, first.size()), first);
    EXPECT_TRUE(std::regex_match(text.substr(first.size(), 20), Stamp));
    EXPECT_EQ(text.substr(first.size() + 20), "next\r\n");
}

TEST(LogFile, StaysOpenAndFollowsItsNameWhenTheFileIsRemovedOrRenamed) {
    TempDir dir;
    TLogFile log(dir.File("20081231.LOG"));
    log.WriteLog("first");
    EXPECT_NE(ReadFile(dir.File("20081231.LOG")).find("first\r\n"), std::string::npos)
        << "readable as soon as the entry is written";
    // Each case changes what the name refers to while the log still holds the earlier file open.
    // They run in order on one log, so each starts from the file that the case before it left.
    struct Case {
        const char* what;
        std::function<void()> take;
    } cases[] = {
        {"removed", [&] { std::filesystem::remove(dir.File("20081231.LOG")); }},
        {"renamed",
         [&] { std::filesystem::rename(dir.File("20081231.LOG"), dir.File("old.LOG")); }},
        {"replaced",
         [&] {
             // The temporary stream is closed at the end of this statement, so the text is in the
             // file before it is renamed.
             std::ofstream(dir.File("other.LOG")) << "kept\r\n";
             std::filesystem::rename(dir.File("other.LOG"), dir.File("20081231.LOG"));
         }},
        {"linked elsewhere and removed",
         [&] {
             // The link count is 1 again after the removal, so the open file looks as if it had
             // never been unlinked; only comparing it with what the name now refers to shows the
             // change.
             std::filesystem::create_hard_link(dir.File("20081231.LOG"), dir.File("link.LOG"));
             std::filesystem::remove(dir.File("20081231.LOG"));
         }},
    };
    for (const Case& c : cases) {
        c.take();
        // The very next entry, however soon, is in a new file by the name.
        log.WriteLog(std::string("after ") + c.what);
        std::string now = ReadFile(dir.File("20081231.LOG"));
        // A file put in its place keeps what it held, the entry after it.
        size_t kept = now.rfind("kept\r\n", 0) == 0 ? 6 : 0;
        ASSERT_GT(now.size(), kept + 20) << c.what << ": no new file";
        // In the replaced case 6 bytes were there before, so the message begins at byte 26;
        // otherwise it begins at byte 20.
        EXPECT_EQ(now.substr(kept + 20), std::string("after ") + c.what + "\r\n") << c.what;
    }
    EXPECT_NE(ReadFile(dir.File("old.LOG")).find("after removed\r\n"), std::string::npos)
        << "a renamed file keeps what it held";
}

// A request or a module's error text may hold a line break followed by what
// looks like an entry of the program's own: every line of an entry after its
// first starts with a TAB (a value's own tabs are shown as "\t"), so only
// the program's entries begin a line with a date and time.
TEST(LogFile, NoValueCanBeginALineAsAnEntryOfItsOwn) {
    TempDir dir;
    TLogFile log(dir.File("20270104.LOG"));
    const std::string forged = "2027-01-04 09:00:00 门锁接口监听服务器已经停止...";
    log.WriteLog("收到消息: \r\n<DoorRequest>\n" + forged + "\r" + forged + "\r\n\t" + forged +
                 "\n</DoorRequest>\n");
    log.WriteLog("驱动模块错误: 写卡失败\r\n" + forged);

    std::istringstream lines(GbkToUtf8(ReadFile(log.FileName)));
    std::vector<std::string> entries, continued;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty() || line.back() != '\r') << "a line ends in CR LF: " << line;
        line.pop_back();
        if (std::regex_search(line, std::regex("^" + std::string(R"(\d{4}-\d{2}-\d{2} )"))))
            entries.push_back(line.substr(20));
        else
            continued.push_back(line);
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"收到消息: ", "驱动模块错误: 写卡失败"}));
    EXPECT_EQ(continued, (std::vector<std::string>{"\t<DoorRequest>", "\t" + forged, "\t" + forged,
                                                   "\t\\t" + forged, "\t</DoorRequest>", "\t",
                                                   "\t" + forged}));
}

// On a shared desk another operator may remove today's log while the program
// runs and leave a link to a file of ours (~/.bashrc) in its place, or
// anything else, before the program first opens it: nothing is written
// through it, the refusal is told once where it can be (not in the file)
// and the log goes on in a new file once the name is free again.
TEST(LogFile, WhatIsPlantedUnderItsNameIsNeverWrittenThrough) {
    TempDir dir;
    TVictim bashrc(dir.File("bashrc"));
    std::string name = dir.File("20270104.LOG");
    for (bool running : {true, false}) {
        for (const TPlant& plant : Plants()) {
            SCOPED_TRACE(std::string(plant.kind) +
                         (running ? ", while running" : ", at the start"));
            std::vector<std::string> told;
            TLogFile log(name, [&](std::string_view line) { told.emplace_back(line); });
            if (running) {
                log.WriteLog("first");
                std::filesystem::remove(name);
            }
            plant.make(name, bashrc.Path());
            log.WriteLog("收到消息: \r\n$(id > /tmp/x)");
            log.WriteLog("again");
            EXPECT_TRUE(bashrc.Untouched());
            ASSERT_EQ(told.size(), 1u) << "told once";
            EXPECT_NE(told[0].find(name), std::string::npos) << told[0];

            std::filesystem::remove_all(name);
            log.WriteLog("back");
            EXPECT_NE(ReadFile(name).find("back\r\n"), std::string::npos);
            EXPECT_EQ(ReadFile(name).find("again"), std::string::npos);
            std::filesystem::remove(name);
        }
    }
}
