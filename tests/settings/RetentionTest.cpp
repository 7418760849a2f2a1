#include "settings/RetentionUnit.h"

#include "support/TempDir.h"

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// Sets a file's last change `days` days before now.
void Age(const std::string& file, int days) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // Whole days of 24 hours are taken off the current time, so 31 days are 2678400 seconds.
    times[0].tv_sec -= static_cast<time_t>(days) * 24 * 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Sets a file's last change to the local wall-clock time `at`.
void WrittenAt(const std::string& file, TDateTime at) {
    TDateTime::Parts p = at.Decode();
    std::tm local{};
    local.tm_year = p.Year - 1900;
    local.tm_mon = p.Month - 1;
    local.tm_mday = p.Day;
    local.tm_hour = p.Hour;
    local.tm_min = p.Minute;
    local.tm_sec = p.Second;
    local.tm_isdst = -1;
    time_t when = ::mktime(&local);
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

} // namespace

TEST(Retention, RemovesOnlyTheDayLogsAndPhotosPastTheirPeriod) {
    TempDir dir;
    std::vector<std::string> lines;
    TLogSink log = [&](std::string_view line) { lines.emplace_back(line); };
    // Logs by the day in their name; the file's own time does not count.
    const char* files[] = {
        "20261115.LOG", "20261116.LOG",           "20261215.LOG",           "notes.LOG",
        "2026111.LOG",  "110101198001010010.bmp", "11010119800101001X.bmp", "zp.bmp",
        "holiday.bmp",  "110101800101001.bmp"};
    for (const char* file : files)
        WriteFile(dir.File(file), "x");
    for (const char* photo :
         {"110101198001010010.bmp", "zp.bmp", "holiday.bmp", "110101800101001.bmp"})
        Age(dir.File(photo), 31);
    // One day short of the period, so this photo has to survive.
    Age(dir.File("11010119800101001X.bmp"), 29);

    TDateTime today = TDateTime::Parse("2026-12-16 09:00");
    RemoveOldDayLogs(dir.Path(), 0, today, log);
    RemoveOldPhotos(dir.Path(), 0, TDateTime::Now(), log);
    for (const char* file : files)
        EXPECT_TRUE(FileExists(dir.File(file))) << "0 keeps all: " << file;
    EXPECT_TRUE(lines.empty());

    // Thirty days before 2026-12-16 is 2026-11-16: the log of that day stays and the one of the
    // 15th goes.
    RemoveOldDayLogs(dir.Path(), 30, today, log);
    RemoveOldPhotos(dir.Path(), 30, TDateTime::Now(), log);
    for (const char* gone :
         {"20261115.LOG", "110101198001010010.bmp", "zp.bmp", "110101800101001.bmp"})
        EXPECT_FALSE(FileExists(dir.File(gone))) << gone;
    for (const char* kept : {"20261116.LOG", "20261215.LOG", "notes.LOG", "2026111.LOG",
                             "11010119800101001X.bmp", "holiday.bmp"})
        EXPECT_TRUE(FileExists(dir.File(kept))) << kept;
    // One line for each removal, naming the file and the setting.
    ASSERT_EQ(lines.size(), 4u);
    // The first line is known because the logs were cleaned first and only one was due; the
    // photos' lines are searched for without assuming an order.
    EXPECT_EQ(lines[0],
              "已删除超过保留期限的文件 " + dir.File("20261115.LOG") + "（LogKeepDays=30）");
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "已删除超过保留期限的文件 " + dir.File("zp.bmp") + "（PhotoKeepDays=30）"),
              lines.end());
    // In a plain sort by name 2026111.LOG would come first, so names without a full date must be
    // passed over.
    EXPECT_EQ(OldestDayLog(dir.Path()), std::optional<std::string>("20261116.LOG"));
    ASSERT_TRUE(OldestPhoto(dir.Path()));
    // holiday.bmp is older, at 31 days, but its name keeps it out here as it did in the removal.
    EXPECT_EQ(OldestPhoto(dir.Path())->first, "11010119800101001X.bmp");
}

// A photo's period runs from the moment it was written, not from its day:
// hours on either side of it decide. Only the program's and the reader's own
// photo names count; whatever else lies in the folder stays, however old.
TEST(Retention, APhotoGoesOnlyOnceItsPeriodHasPassedToTheHour) {
    TempDir dir;
    TLogSink log = [](std::string_view) {};
    // Late in the day, so that a period counted from midnight would keep
    // what was written on its first evening. Months without a clock change.
    TDateTime now = TDateTime::Parse("2026-07-10 23:00");
    struct Case {
        const char* name;
        int hoursOld;
        bool removed;
    } cases[] = {
        {"110101198001010010.bmp", 30 * 24 + 3, true},
        {"110101198001010011.bmp", 30 * 24 - 3, false},
        {"zp.bmp", 30 * 24 + 3, true},
        {"110101800101001.bmp", 40 * 24, true},
        {"11010119800101001X.bmp", 40 * 24, true},
        {"11010119800101001x.bmp", 40 * 24, true},
        {"11010180010100X.bmp", 40 * 24, false},
        {"1101011980010100.bmp", 40 * 24, false},
        {"11010119800101001.bmp", 40 * 24, false},
        {"1101011980010100101.bmp", 40 * 24, false},
        {"1101011980010X0010.bmp", 40 * 24, false},
        {"11010119800101001Y.bmp", 40 * 24, false},
        {"110101198001010010.BMP", 40 * 24, false},
        {"110101198001010010.jpg", 40 * 24, false},
        {"110101198001010010", 40 * 24, false},
        {"ZP.bmp", 40 * 24, false},
        {"zp.bmp.bak", 40 * 24, false},
    };
    for (const Case& c : cases) {
        WriteFile(dir.File(c.name), "x");
        WrittenAt(dir.File(c.name), now.AddMinutes(-int64_t(c.hoursOld) * 60));
    }
    RemoveOldPhotos(dir.Path(), 30, now, log);
    for (const Case& c : cases)
        EXPECT_EQ(FileExists(dir.File(c.name)), !c.removed) << c.name;
}
