#include "common/PrivateFolderUnit.h"

#include "support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::test;

// The folder lies where only this account could have made a name: the
// session's runtime folder when it is private, /tmp otherwise; it is 0700
// whatever the umask, and goes with all it holds, links removed but never
// followed.
TEST(PrivateFolderTest, IsThisAccountsAloneAndGoesWithItsContent) {
    TempDir runtime, open, outside;
    ASSERT_EQ(::chmod(open.Path().c_str(), 0755), 0);
    WriteFile(outside.File("kept"), "kept");
    const struct {
        const char* what;
        const char* runtime; // nullptr: unset
        std::string base;
    } cases[] = {
        {"no runtime folder", nullptr, "/tmp/"},
        {"a private runtime folder", runtime.Path().c_str(), runtime.Path()},
        {"a runtime folder others may enter", open.Path().c_str(), "/tmp/"},
        {"a relative runtime folder", "run", "/tmp/"},
    };
    Umask loose(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.runtime)
            ::setenv("XDG_RUNTIME_DIR", c.runtime, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::string path;
        {
            TPrivateFolder folder("tavrel-test-");
            path = folder.Path();
            EXPECT_EQ(path.rfind(c.base + "tavrel-test-", 0), 0u) << path;
            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
            WriteFile(path + "zp.bmp", "photo");
            std::filesystem::create_directory(path + "inner");
            std::filesystem::create_symlink(outside.Path(), path + "inner/link");
        }
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_EQ(ReadFile(outside.File("kept")), "kept");
    }
    ::unsetenv("XDG_RUNTIME_DIR");
}
