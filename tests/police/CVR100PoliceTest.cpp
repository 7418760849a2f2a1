#include "police/CVR100PoliceUnit.h"

#include "PoliceFixture.h"
#include "TermbFields.h"
#include "police/OptionUnit.h"
#include "settings/LogFileUnit.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

class CVR100PoliceTest : public PoliceFixture {
protected:
    std::unique_ptr<TGuest> Read() {
        return TCVR100Police(dir.Path(), *PoliceOption, WriteLog).ReadCard();
    }
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(CVR100PoliceTest, ReadsTheCardIntoANewGuest) {
    Card();
    auto guest = Read();
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->Name, "张三");
    EXPECT_EQ(guest->GenderID, "0");
    EXPECT_EQ(guest->Nationality, "汉");
    EXPECT_EQ(guest->Birthday, "19800101");
    EXPECT_EQ(guest->Address, "北京市东城区1号");
    EXPECT_EQ(guest->IdCardNo, "11010119800101001X");
    EXPECT_EQ(guest->CountryCode, "cn.chn");
    EXPECT_EQ(guest->RoomNo + guest->EnterTime + guest->IdCardTypeID + guest->SalutationID +
                  guest->ProvinceCode,
              "");
    EXPECT_TRUE(FileExists(dir.File("zp.bmp"))) << "photo storing is off: the photo stays";
    EXPECT_EQ(Log().find("失败"), std::string::npos) << "a good read logs no failure";
}

namespace {

// The raw test reader installed in the program folder: its getters write the
// bytes a test sets, untrimmed and without a terminating zero.
class RawReaderTest : public CVR100PoliceTest {
protected:
    void SetUp() override {
        CVR100PoliceTest::SetUp();
        std::filesystem::remove(dir.File("libtermb.so"));
        std::filesystem::copy_file(TAVREL_TEST_LIB_DIR "/libtermb-raw.so", dir.File("libtermb.so"));
        std::filesystem::copy_file(TAVREL_TEST_LIB_DIR "/libtermb-fields.so",
                                   dir.File("libtermb-fields.so"));
        // Opened here first, by its path, to reach its setter; the reader
        // library's dependency on it is then met by the loaded copy.
        fields.reset(dlopen(dir.File("libtermb-fields.so").c_str(), RTLD_NOW | RTLD_LOCAL));
        ASSERT_NE(fields, nullptr) << dlerror();
        set = reinterpret_cast<SetFn>(dlsym(fields.get(), "TermbFieldsSet"));
        ASSERT_NE(set, nullptr);
    }
    void Set(TermbField field, const std::string& bytes) {
        set(field, bytes.data(), static_cast<int>(bytes.size()));
    }

    using SetFn = void (*)(int, const char*, int);
    struct Closer {
        void operator()(void* handle) const { dlclose(handle); }
    };
    std::unique_ptr<void, Closer> fields;
    SetFn set = nullptr;
};

} // namespace

TEST_F(RawReaderTest, TrimsFieldsAndComparesTheSexByteForByte) {
    struct Case {
        std::string sex;
        const char* gender;
    } cases[] = {{" \xC4\xD0\t", "0"},          // " 男\t"
                 {"\x01\x1F\xC4\xD0\r\n", "0"}, // control characters around it
                 {std::string("\xC4\xD0\0\x01x", 5), "0"},
                 {"", "1"},
                 {"\x7F\xC4\xD0", "1"},     // DEL is above 32: not trimmed
                 {"\xC5\xAE", "1"},         // 女
                 {"\xC4\xD0\xD0\xD4", "1"}, // 男性
                 {"M", "1"}};
    for (const Case& c : cases) {
        Set(TermbSex, c.sex);
        Set(TermbName, std::string("\x20\x09\xC0\xEE\xCB\xC4\x0D\x0A\x00 garbage", 17)); // 李四
        auto guest = Read();
        ASSERT_NE(guest, nullptr);
        EXPECT_EQ(guest->GenderID, c.gender) << testing::PrintToString(c.sex);
        EXPECT_EQ(guest->Name, "李四");
    }
}

TEST_F(RawReaderTest, AFieldThatFillsTheBufferIsTakenWhole) {
    // 71 bytes without a zero, the last of them a blank: taken whole, then
    // trimmed. The next field writes three bytes and no zero: the cleared
    // buffer ends it.
    Set(TermbAddress, "\x01" + std::string(69, 'a') + " ");
    Set(TermbIDCode, "123");
    auto guest = Read();
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->Address, std::string(69, 'a'));
    EXPECT_EQ(guest->IdCardNo, "123") << "no byte of the address is left in the buffer";

    Set(TermbAddress, std::string(71, 'b'));
    guest = Read();
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->Address, std::string(71, 'b'));
}

TEST_F(RawReaderTest, TheDefaultRawCardReadsAsTheReaderGivesItTrimmed) {
    auto guest = Read();
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->Name, "王五");
    EXPECT_EQ(guest->GenderID, "1");
    EXPECT_EQ(guest->Nationality, "汉");
    EXPECT_EQ(guest->Birthday, "19900202");
    EXPECT_EQ(guest->Address, "上海市");
    EXPECT_EQ(guest->IdCardNo, "310101199002020022");
}

TEST_F(CVR100PoliceTest, TheReaderLibraryLeavesTheProcessWithItsDriver) {
    // Each program folder gets its own library: one left loaded would serve
    // the next folder's driver from the old folder.
    auto loaded = [this] {
        void* handle = dlopen(dir.File("libtermb.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    };
    Card();
    {
        TCVR100Police police(dir.Path(), *PoliceOption, WriteLog);
        ASSERT_NE(police.ReadCard(), nullptr);
        EXPECT_TRUE(loaded());
    }
    EXPECT_FALSE(loaded()) << "still loaded after its driver was freed";

    TempDir other;
    std::filesystem::create_symlink(TAVREL_BIN_DIR "/libtermb-sim.so", other.File("libtermb.so"));
    WriteFile(other.File("termb-sim.ini"), "[Card]\nName=赵六\n");
    auto guest = TCVR100Police(other.Path(), *PoliceOption, WriteLog).ReadCard();
    ASSERT_NE(guest, nullptr);
    EXPECT_EQ(guest->Name, "赵六") << "the library reads the card of its own folder";
}

TEST_F(CVR100PoliceTest, FailuresAreLoggedInOrderAndGiveNoGuest) {
    // No card: only the read line.
    WriteFile(dir.File("termb-sim.ini"), "[Reader]\nPorts=0\n");
    EXPECT_EQ(Read(), nullptr);
    std::string log = Log();
    EXPECT_EQ(Count(log, "读卡内信息失败: \r\n"), 1u);
    EXPECT_EQ(Count(log, "端口打开失败"), 0u);

    // No reader attached: the port line with the configured name, then the
    // read line.
    std::filesystem::remove(dir.File("termb-sim.ini"));
    SetOption("USB3");
    EXPECT_EQ(Read(), nullptr);
    log = Log();
    size_t port = log.find("端口打开失败: USB3\r\n");
    ASSERT_NE(port, std::string::npos) << log;
    EXPECT_NE(log.find("读卡内信息失败: \r\n", port), std::string::npos);
}

TEST_F(CVR100PoliceTest, AMissingLibraryBehavesLikeAnUnpluggedReader) {
    std::filesystem::remove(dir.File("libtermb.so"));
    Card();
    TCVR100Police police(dir.Path(), *PoliceOption, WriteLog);
    EXPECT_EQ(police.ReadCard(), nullptr);
    std::string log = Log();
    size_t loader = log.find("libtermb.so");
    size_t port = log.find("端口打开失败: COM1");
    size_t read = log.find("读卡内信息失败: ");
    ASSERT_NE(loader, std::string::npos) << log;
    EXPECT_LT(loader, port);
    EXPECT_LT(port, read);

    // Installing the library later needs no restart.
    std::filesystem::create_symlink(TAVREL_BIN_DIR "/libtermb-sim.so", dir.File("libtermb.so"));
    EXPECT_NE(police.ReadCard(), nullptr);
}

TEST_F(CVR100PoliceTest, PortNamesReachTheLibraryAndNewOnesApplyAtOnce) {
    Card("[Reader]\nPorts=1001\n");
    TCVR100Police police(dir.Path(), *PoliceOption, WriteLog);
    SetOption("COM1");
    EXPECT_EQ(police.ReadCard(), nullptr);
    SetOption("usb1");
    EXPECT_EQ(police.ReadCard(), nullptr) << "letter case counts";
    SetOption("USB1");
    EXPECT_NE(police.ReadCard(), nullptr) << "the next read uses the new port";
}

TEST_F(CVR100PoliceTest, StoresThePhotoUnderTheIdNumberWithoutReplacing) {
    TempDir photos;
    Card();
    SetOption("COM1", true, photos.Path()); // ends in a separator: doubled, harmless
    ASSERT_NE(Read(), nullptr);
    std::string target = photos.File("11010119800101001X.bmp");
    EXPECT_TRUE(FileExists(target));
    EXPECT_FALSE(FileExists(dir.File("zp.bmp")));
    EXPECT_EQ(ReadFile(target).substr(0, 2), "BM");

    EXPECT_EQ(Count(Log(), "照片"), 0u);

    // A photo already there stays; the new one stays in the program folder,
    // and one log line names the target.
    WriteFile(target, "earlier");
    ASSERT_NE(Read(), nullptr);
    EXPECT_EQ(ReadFile(target), "earlier");
    EXPECT_TRUE(FileExists(dir.File("zp.bmp")));
    EXPECT_EQ(Count(Log(), "照片移动失败: " + photos.Path() + "/11010119800101001X.bmp"), 1u);

    // A missing folder: nothing is made, the guest returned, the target named.
    std::filesystem::remove(dir.File("zp.bmp"));
    SetOption("COM1", true, photos.File("missing"));
    EXPECT_NE(Read(), nullptr);
    EXPECT_FALSE(FileExists(photos.File("missing")));
    EXPECT_TRUE(FileExists(dir.File("zp.bmp")));
    EXPECT_EQ(Count(Log(), "照片移动失败: " + photos.File("missing") + "/11010119800101001X.bmp"),
              1u);
    EXPECT_EQ(Count(Log(), "照片移动失败"), 2u);
}

TEST_F(CVR100PoliceTest, StoresThePhotoOnAnotherFileSystemWholeOrNotAtAll) {
    // The photo folder is a file system of its own: a rename cannot reach it.
    // Under the programs' umask the library's photo is the owner's and the
    // group's, and the copy keeps that as a rename would.
    Umask programs(0007);
    struct Case {
        const char* name;
        const char* options;
        bool readOnly;
        std::string earlier; // a photo already in the folder; empty: none
        std::string filler;  // bytes that fill the file system first
        bool stored;
    } cases[] = {{"moved", "size=1m", false, "", "", true},
                 {"a photo is there already", "size=1m", false, "earlier", "", false},
                 {"read-only", "size=1m", true, "", "", false},
                 {"full", "size=8k", false, "", std::string(8192, 'f'), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir photos;
        std::string folder = photos.File("share");
        std::filesystem::create_directory(folder);
        TmpfsMount mount(folder, std::string(c.options) + ",mode=0755");
        if (!mount.Active())
            GTEST_SKIP() << "cannot mount a tmpfs for the photo folder here (" << mount.Error()
                         << "); it needs root";
        std::string target = folder + "/11010119800101001X.bmp";
        if (!c.earlier.empty())
            WriteFile(target, c.earlier);
        if (!c.filler.empty()) {
            std::ofstream fill(folder + "/filler", std::ios::binary);
            fill << c.filler; // stops where the file system is full
        }
        if (c.readOnly) {
            ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                      0);
        }
        Card();
        SetOption("COM1", true, folder);
        std::string logBefore = Log();
        ASSERT_NE(Read(), nullptr);
        std::string logged = Log().substr(logBefore.size());

        if (c.stored) {
            EXPECT_EQ(ReadFile(target).substr(0, 2), "BM");
            EXPECT_EQ(ReadFile(target).size(), 70u);
            EXPECT_EQ(FileMode(target), 0660);
            EXPECT_FALSE(FileExists(dir.File("zp.bmp")));
            EXPECT_EQ(Count(logged, "照片"), 0u) << logged;
        } else {
            EXPECT_TRUE(FileExists(dir.File("zp.bmp")));
            EXPECT_EQ(ReadFile(target), c.earlier);
            EXPECT_EQ(Count(logged, "照片移动失败: " + folder + "/11010119800101001X.bmp"), 1u)
                << logged;
        }
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::string name = entry.path().filename();
            EXPECT_TRUE(name == "11010119800101001X.bmp" || name == "filler")
                << "left behind: " << name;
        }
        std::filesystem::remove(dir.File("zp.bmp"));
    }
}

TEST_F(CVR100PoliceTest, AnIdNumberThatIsNoPlainNameMovesNoPhoto) {
    TempDir photos;
    std::filesystem::create_directory(photos.File("inner"));
    for (const char* id : {"../escape", "a/b", "", "1 2", "中文"}) {
        WriteFile(dir.File("termb-sim.ini"), std::string("[Card]\nName=x\nIDCode=") + id + "\n");
        SetOption("COM1", true, photos.File("inner"));
        auto guest = Read();
        ASSERT_NE(guest, nullptr) << id;
        EXPECT_TRUE(FileExists(dir.File("zp.bmp"))) << id;
    }
    EXPECT_TRUE(std::filesystem::is_empty(photos.File("inner")));
    EXPECT_FALSE(FileExists(photos.File("escape.bmp")));
    EXPECT_EQ(Count(Log(), "照片未保存"), 5u);
}

TEST_F(CVR100PoliceTest, ConcurrentReadsThroughTheDeviceLockNeverOverlapInTheReader) {
    // The driver takes no lock of its own; every caller goes through the
    // device's lock. The simulated reader refuses a second open before the
    // close, so an overlap would show as a failed read.
    Card();
    TCVR100Police police(dir.Path(), *PoliceOption, WriteLog);
    std::atomic<int> guests{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i)
                guests += police.Exclusive([](TBasePolice& reader) { return reader.ReadCard(); }) !=
                          nullptr;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(guests, 150);
}

// libtermb.so a link into a folder other accounts may write: the library is
// never loaded, neither in this process nor in the reader helper, the read
// fails as with an unplugged reader, and the log names the folder at fault
// with its owner and mode.
TEST_F(CVR100PoliceTest, AReaderLibraryOthersCouldChangeIsNeverLoaded) {
    TempDir shared, marks;
    ASSERT_EQ(::chmod(shared.Path().c_str(), 02770), 0);
    std::filesystem::copy_file(TAVREL_TEST_LIB_DIR "/libtavrel-bad-marker.so", shared.File("x.so"));
    std::filesystem::remove(dir.File("libtermb.so"));
    std::filesystem::create_symlink(shared.File("x.so"), dir.File("libtermb.so"));
    ::setenv("TAVREL_TEST_MARKER", marks.File("loaded").c_str(), 1);
    Card();
    for (const std::string& host :
         {std::string(), std::string(TAVREL_BIN_DIR "/tavrel-reader-host")}) {
        SCOPED_TRACE(host.empty() ? "in this process" : "in the reader helper");
        std::string before = Log();
        EXPECT_EQ(TCVR100Police(dir.Path(), *PoliceOption, WriteLog, {}, host).ReadCard(), nullptr);
        std::string logged = Log().substr(before.size());
        EXPECT_NE(logged.find("拒绝加载: " + dir.File("libtermb.so") + ": " +
                              shared.Path().substr(0, shared.Path().size() - 1) + " 属于 "),
                  std::string::npos)
            << logged;
        EXPECT_NE(logged.find("读卡内信息失败"), std::string::npos) << logged;
    }
    ::unsetenv("TAVREL_TEST_MARKER");
    EXPECT_FALSE(FileExists(marks.File("loaded"))) << "the library's code ran";
}

// Operator A replaces zp.bmp in the shared data folder by a link to a file
// of B's that only B may read or write; B's police interface reads cards.
// The library works in a folder of B's alone, so nothing is written through
// the link: B's file stays as it was, the link gives way to the last photo,
// and saved photos come from the working folder too, which goes with the
// reader.
TEST_F(CVR100PoliceTest, APhotoNameAnotherOperatorLinkedNeverReachesTheLinkedFile) {
    TempDir home, photos, runtime;
    std::string secret = home.File("secret");
    WriteFile(secret, "B's own");
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    Card();
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    auto police = std::make_unique<TCVR100Police>(dir.Path(), *PoliceOption, WriteLog,
                                                  std::function<void()>{},
                                                  TAVREL_BIN_DIR "/tavrel-reader-host");
    ::unsetenv("XDG_RUNTIME_DIR");
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "photos saved" : "photos not saved");
        std::filesystem::remove(dir.File("zp.bmp"));
        std::filesystem::create_symlink(secret, dir.File("zp.bmp"));
        SetOption("COM1", save, photos.Path());
        ASSERT_NE(police->ReadCard(), nullptr) << Log();
        EXPECT_EQ(ReadFile(secret), "B's own");
        if (save) {
            EXPECT_EQ(ReadFile(photos.File("11010119800101001X.bmp")).substr(0, 2), "BM");
            EXPECT_FALSE(
                std::filesystem::exists(std::filesystem::symlink_status(dir.File("zp.bmp"))))
                << "a saved photo leaves no last photo";
        } else {
            EXPECT_FALSE(std::filesystem::is_symlink(dir.File("zp.bmp")));
            EXPECT_EQ(ReadFile(dir.File("zp.bmp")).substr(0, 2), "BM") << "the last photo";
        }
    }
    EXPECT_EQ(Count(Log(), "照片"), 0u) << Log();
    std::vector<std::filesystem::path> working{std::filesystem::directory_iterator(runtime.Path()),
                                               {}};
    ASSERT_EQ(working.size(), 1u);
    EXPECT_EQ(std::filesystem::status(working[0]).permissions(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(std::filesystem::is_empty(working[0])) << "the photo was taken away";
    police.reset();
    EXPECT_TRUE(std::filesystem::is_empty(runtime.Path())) << "the working folder stayed";
}
