/*
 * Proves that a file saved through WriteDurably or ReplaceFile ends up either whole, with the mode
 * asked for, or not placed at all. Each test puts something under the target name, runs the save,
 * then compares content, mode and the names left in the folder. WriteDurably gets its content from
 * a callback that is handed a file descriptor, and reports failure as EDurableWrite with an errno
 * value and a step name; ReplaceFile takes the text itself, and its failure is read from the
 * exception's message.
 */
#include "common/DurableFile.h"

#include "support/TempDir.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

class DurableFileTest : public ::testing::Test {
protected:
    TempDir dir;

    // The folder's names: a temporary file left behind shows here.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        // directory_iterator promises no order, so the names are sorted to make the comparison
        // stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    static std::function<bool(int)> Writing(std::string content) {
        // The content is captured by value because the callback is called after this function's
        // parameter is gone.
        return [content](int fd) { return WriteAll(fd, content); };
    }
};

} // namespace

TEST_F(DurableFileTest, PlacesTheNewFileWithItsModeAsAskedAndLeavesNothingElse) {
    struct Case {
        const char* name;
        TPlacing placing;
        bool existing;
        int error; // 0: the file is written
    };
    const Case cases[] = {
        {"a new file", TPlacing::Replace, false, 0},
        {"over an existing file", TPlacing::Replace, true, 0},
        {"a new file never replacing", TPlacing::NeverReplace, false, 0},
        {"an existing file is never replaced", TPlacing::NeverReplace, true, EEXIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = dir.File("target.bmp");
        // The cases share one name, so what the previous round left must go before this one sets
        // up its own start.
        std::filesystem::remove(file);
        if (c.existing)
            WriteFile(file, "old");
        try {
            // 0604 is neither 0600 nor 0644, so a fixed default mode in place of the requested one
            // would show.
            WriteDurably(file, 0604, c.placing, Writing("new"));
            EXPECT_EQ(c.error, 0);
            EXPECT_EQ(ReadFile(file), "new");
            EXPECT_EQ(FileMode(file), 0604);
        } catch (const EDurableWrite& e) {
            EXPECT_EQ(e.Error, c.error);
            // The refusal to replace comes at the last step, when the new content has already been
            // written elsewhere; the check of the names below proves that this temporary file is
            // removed.
            EXPECT_STREQ(e.Step, "rename");
            EXPECT_EQ(ReadFile(file), "old");
        }
        EXPECT_EQ(Names(), std::vector<std::string>{"target.bmp"});
    }
}

TEST_F(DurableFileTest, AFailedFillLeavesTheOldFileAndNoTemporaryOne) {
    std::string file = dir.File("Option.ini");
    WriteFile(file, "old");
    try {
        // Fails halfway on purpose: some bytes are written, then errno is set and false returned.
        // The exception must carry that same ENOSPC, whatever calls the clean-up makes in between.
        WriteDurably(file, 0600, TPlacing::Replace, [](int fd) {
            WriteAll(fd, "half");
            errno = ENOSPC;
            return false;
        });
        ADD_FAILURE() << "the write did not fail";
    } catch (const EDurableWrite& e) {
        EXPECT_EQ(e.Error, ENOSPC);
        EXPECT_STREQ(e.Step, "write");
    }
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"Option.ini"});
}

// The name may have stood for anyone's file (a link replaced by the new file,
// say): the new file takes the mode asked for, never the old one's.
TEST_F(DurableFileTest, ReplaceFileGivesTheModeAskedForWhateverStoodThere) {
    std::string file = dir.File("RecordSpool.dat");
    std::string other = dir.File("other");
    WriteFile(other, "another's");
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a link" : "a file of mode 0644");
        // Removes the name only; if it is a link, the file it points to stays.
        std::filesystem::remove(file);
        if (link) {
            std::filesystem::create_symlink(other, file);
        } else {
            WriteFile(file, "old");
            ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
        }
        ReplaceFile(file, "new", 0640);
        EXPECT_EQ(ReadFile(file), "new");
        EXPECT_EQ(FileMode(file), 0640);
        EXPECT_FALSE(std::filesystem::is_symlink(file));
        // Writing through the link would have changed this file instead of replacing the link.
        EXPECT_EQ(ReadFile(other), "another's");
        EXPECT_EQ(FileMode(other), 0644);
    }
}

TEST_F(DurableFileTest, ReplaceFileNamesTheFileAndTheStepThatFailed) {
    std::string file = dir.File("busy");
    std::filesystem::create_directory(file);
    std::filesystem::create_directory(file + "/inside");
    try {
        ReplaceFile(file, "text", 0600);
        ADD_FAILURE() << "a folder was replaced";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 tests for a prefix; the system's own error text after it is left
        // open.
        EXPECT_EQ(std::string(e.what()).rfind("无法写入 " + file + " (rename): ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"busy"});
}
