/*
 * Runs the transfer and waiting helpers on real socket pairs and a pipe. SendAll, ReceiveAll and
 * WriteAll must go on after partial transfers and answer false when the peer is gone, while
 * WaitReadable and ReadBy take a point in time as their deadline. Short texts wait in the kernel's
 * buffer, so one thread can send and then receive; the 4 MiB transfers need a second thread at the
 * other end.
 */
#include "common/IoUtils.h"
#include "common/FileDescriptor.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tavrel;

namespace {

struct TSocketPair {
    TFileDescriptor one;
    TFileDescriptor two;
    TSocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        one = TFileDescriptor(fds[0]);
        two = TFileDescriptor(fds[1]);
    }
};

} // namespace

TEST(IoUtilsTest, MovesMoreThanOneTransferTakesWhole) {
    // Larger than a socket's buffer, so that the send is taken in parts while
    // the other side receives.
    std::string sent(4 << 20, '\0');
    // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and lost or
    // shifted parts show in the comparison.
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7);
    TSocketPair pair;
    std::string received(sent.size(), '\0');
    bool receivedAll = false;
    std::thread receiver(
        [&] { receivedAll = ReceiveAll(pair.two.Get(), received.data(), received.size()); });
    EXPECT_TRUE(SendAll(pair.one.Get(), sent));
    receiver.join();
    EXPECT_TRUE(receivedAll);
    EXPECT_EQ(received, sent);

    // The same through a pipe's write.
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    TFileDescriptor in(fds[0]), out(fds[1]);
    std::string piped;
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while ((n = ::read(in.Get(), buffer, sizeof buffer)) > 0)
            piped.append(buffer, static_cast<size_t>(n));
    });
    EXPECT_TRUE(WriteAll(out.Get(), sent));
    // Closing the write end makes read return 0 and so ends the reader's loop; joining first would
    // wait forever.
    out.Close();
    reader.join();
    EXPECT_EQ(piped, sent);
}

TEST(IoUtilsTest, AnEndedPeerIsReportedNotSignalled) {
    TSocketPair pair;
    ASSERT_TRUE(SendAll(pair.two.Get(), "abc"));
    pair.two.Close();
    char buffer[4];
    // Three bytes came, the fourth never will.
    EXPECT_FALSE(ReceiveAll(pair.one.Get(), buffer, sizeof buffer));
    // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
    EXPECT_FALSE(SendAll(pair.one.Get(), std::string(1 << 20, 'x')));
    // SendAll must leave errno as the failed send set it.
    EXPECT_EQ(errno, EPIPE);
}

TEST(IoUtilsTest, WaitReadableKeepsItsDeadline) {
    TSocketPair pair;
    auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(20); };
    EXPECT_FALSE(WaitReadable(pair.one.Get(), soon()));
    // A deadline that has already passed must give an answer too, not an endless wait.
    EXPECT_FALSE(WaitReadable(pair.one.Get(), std::chrono::steady_clock::now()));
    ASSERT_TRUE(SendAll(pair.two.Get(), "x"));
    EXPECT_TRUE(WaitReadable(pair.one.Get(), soon()));
    char byte;
    // Empties the buffer, so that the next readiness can come from the close alone.
    ASSERT_EQ(::recv(pair.one.Get(), &byte, 1, 0), 1);
    pair.two.Close();
    // Its end is something to read too.
    EXPECT_TRUE(WaitReadable(pair.one.Get(), soon()));
}

TEST(IoUtilsTest, ReadByStopsAtItsSizeAtTheEndOrAtItsDeadline) {
    auto soon = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); };
    TSocketPair pair;
    ASSERT_TRUE(SendAll(pair.two.Get(), "abcdef"));
    std::string got;
    EXPECT_EQ(ReadBy(pair.one.Get(), got, 4, soon()), TReadEnd::Complete);
    EXPECT_EQ(got, "abcd");
    // Two more bytes wait, and no more come.
    EXPECT_EQ(ReadBy(pair.one.Get(), got, 7, soon()), TReadEnd::TimedOut);
    EXPECT_EQ(got, "abcdef");
    ASSERT_TRUE(SendAll(pair.two.Get(), "gh"));
    pair.two.Close();
    // With npos no size is ever reached, so reading goes on until the peer closes.
    EXPECT_EQ(ReadBy(pair.one.Get(), got, std::string::npos, soon()), TReadEnd::Ended);
    EXPECT_EQ(got, "abcdefgh");
}
