#include "driver/DriverModuleUnit.h"

#include "common/FileDescriptor.h"
#include "driver/DriverWireUnit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;

// The helper judges the module itself, right before its code could run: a
// module in a folder that other accounts may write is refused, whoever
// started the helper, and its first word to the server says why.
TEST(DriverModule, TheHelperRefusesAModuleOthersCouldChangeBeforeItIsLoaded) {
    TempDir shared, marks;
    ASSERT_EQ(::chmod(shared.Path().c_str(), 02770), 0);
    std::string module = shared.File("x.so");
    std::filesystem::copy_file(TAVREL_TEST_LIB_DIR "/libtavrel-bad-marker.so", module);
    ::setenv("TAVREL_TEST_MARKER", marks.File("loaded").c_str(), 1);
    // Nothing is asked: a module loaded after all would end at once.
    int asked[2], answers[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, asked), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, answers), 0);
    TFileDescriptor input(asked[0]), helper(answers[0]), server(answers[1]);
    ::close(asked[1]);
    EXPECT_EQ(RunDriverHost(module, input.Get(), helper.Get()), 2);
    ::unsetenv("TAVREL_TEST_MARKER");
    helper.Close();
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(server.Get(), buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    std::optional<TDriverMessage> hello = DecodeDriverMessage(bytes);
    ASSERT_TRUE(hello && hello->size() == 2) << bytes;
    EXPECT_EQ((*hello)[0], "0");
    EXPECT_EQ((*hello)[1].rfind("拒绝加载: " + module + ": " +
                                    shared.Path().substr(0, shared.Path().size() - 1) + " 属于 ",
                                0),
              0u)
        << (*hello)[1];
    EXPECT_FALSE(FileExists(marks.File("loaded"))) << "the module's code ran";
}
