/*
 * Drives the simulated door lock encoder through reading, writing and erasing, then compares its
 * whole journal with the calls made. The encoder's state carries over from call to call, so the
 * order of the steps matters: a card must be written before it can be read or erased. The journal
 * is compared last because it lists refused calls as well as successful ones.
 */
#include "support/DriverModules.h"

#include <gtest/gtest.h>

using namespace tavrel;
using namespace tavrel::test;

TEST(SimDoorlock, NumbersCardsAndKeepsTheLastOnTheEncoder) {
    TempDir dir;
    auto encoder = SimDoorlock(dir);
    int64_t card = 0;
    EXPECT_FALSE(encoder->ReadCard(card)) << "no card yet";
    EXPECT_FALSE(encoder->EraseCard());
    TDateTime in = TDateTime::Parse("2008-05-01 13:50"), out = TDateTime::Parse("2008-05-02 12:30");
    for (int64_t expected = 1; expected <= 2; ++expected) {
        // Cleared before each call, so that the number checked can only come from this one.
        card = 0;
        // The second card is written as a copy and still gets a number of its own, 2.
        EXPECT_TRUE(encoder->WriteCard("R", "00", "01", "02", "张三", in, in, out, out,
                                       expected == 2, card));
        EXPECT_EQ(card, expected);
    }
    card = 0;
    EXPECT_TRUE(encoder->ReadCard(card));
    EXPECT_EQ(card, 2);
    EXPECT_TRUE(encoder->EraseCard());
    card = 0;
    EXPECT_FALSE(encoder->ReadCard(card));
    EXPECT_EQ(card, 0);

    // Written when the encoder is already in use: the setting must take effect on the next call,
    // not only on a new encoder.
    WriteFile(dir.File("doorlock-sim.ini"), "[Encoder]\nFail=1\n");
    card = 0;
    EXPECT_FALSE(encoder->WriteCard("R", "00", "01", "02", "x", in, in, out, out, false, card));
    EXPECT_EQ(card, 0) << "a failing encoder leaves the number alone";

    // Times parsed to the minute appear with seconds, and a successful erase records the number it
    // removed, here 2.
    EXPECT_EQ(ReadFile(dir.File("doorlock-sim.txt")),
              "ReadCard\tResult=0\tCardNo=0\n"
              "EraseCard\tResult=0\tCardNo=0\n"
              "WriteCard\tRegisterId=R\tRoomBuildingCode=00\tRoomFloorCode=01\tRoomNo=02\t"
              "GuestName=张三\tStartTime=2008-05-01 13:50:00\tStartTime2=2008-05-01 13:50:00\t"
              "EndTime=2008-05-02 12:30:00\tEndTime2=2008-05-02 12:30:00\tIsCopy=0\tResult=1\t"
              "CardNo=1\n"
              "WriteCard\tRegisterId=R\tRoomBuildingCode=00\tRoomFloorCode=01\tRoomNo=02\t"
              "GuestName=张三\tStartTime=2008-05-01 13:50:00\tStartTime2=2008-05-01 13:50:00\t"
              "EndTime=2008-05-02 12:30:00\tEndTime2=2008-05-02 12:30:00\tIsCopy=1\tResult=1\t"
              "CardNo=2\n"
              "ReadCard\tResult=1\tCardNo=2\n"
              "EraseCard\tResult=1\tCardNo=2\n"
              "ReadCard\tResult=0\tCardNo=0\n"
              "WriteCard\tRegisterId=R\tRoomBuildingCode=00\tRoomFloorCode=01\tRoomNo=02\t"
              "GuestName=x\tStartTime=2008-05-01 13:50:00\tStartTime2=2008-05-01 13:50:00\t"
              "EndTime=2008-05-02 12:30:00\tEndTime2=2008-05-02 12:30:00\tIsCopy=0\tResult=0\t"
              "CardNo=0\n");
}
