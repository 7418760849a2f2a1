// The member-card host with the simulated device, spoken to only over TCP.
#include "support/ProgramProcess.h"
#include "support/TempDir.h"
#include "support/TestClient.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace tavrel::test;

// The write and the read are separate exchanges, so the values in the second answer have to come
// from what the first left on the simulated card. The exact comparisons fix the field order and
// the trailing NUL as well as the values.
TEST(MemberProgram, WritesAndReadsACard) {
    TempDir dir;
    uint16_t port = FreePort();
    WriteFile(dir.File("Option.ini"),
              "[SysOption]\r\nMemberPortNo=" + std::to_string(port) + "\r\n");
    ProgramProcess program(TAVREL_BIN_DIR "/tavrel-member-sim", dir.Path());
    ASSERT_TRUE(program.WaitListening(port));
    // The write answer repeats the card number as it was sent and leaves the other card fields
    // empty, although the request carried an expiry date, a name and a password.
    EXPECT_EQ(Exchange(port, "<MemberRequest type=\"WriteMemberCard\"><RequestID>1</RequestID>"
                             "<CardNo>VIP-0042</CardNo><Password>8888</Password>"
                             "<ExpireDate>2027-12-31</ExpireDate><GuestName>韩梅梅</GuestName>"
                             "<Channel>11</Channel></MemberRequest>"),
              std::string("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                          "<ResultMessage>写卡成功</ResultMessage><CardNo>VIP-0042</CardNo>"
                          "<ExpireDate></ExpireDate><GuestName></GuestName><Score></Score>"
                          "<Password></Password></DoorResponse>") +
                  std::string(1, '\0'));
    // The number comes back without its hyphen: VIP-0042 was written, VIP0042 is read. Score is 0
    // although the write request had none.
    EXPECT_EQ(Exchange(port, "<MemberRequest type=\"ReadMemberCard\"><RequestID>2</RequestID>"
                             "<ReadFlag>1</ReadFlag></MemberRequest>"),
              std::string("<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
                          "<ResultMessage>读卡成功</ResultMessage><CardNo>VIP0042</CardNo>"
                          "<ExpireDate>2027-12-31</ExpireDate><GuestName>韩梅梅</GuestName>"
                          "<Score>0</Score><Password>8888</Password></DoorResponse>") +
                  std::string(1, '\0'));
    // The simulated device's journal shows that the requested channel 11 reached it.
    EXPECT_NE(ReadFile(dir.File("member-sim.txt")).find("Channel=11\tResult=1"), std::string::npos);
    program.Signal(SIGTERM);
    int status = program.WaitExit();
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED has to be tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
