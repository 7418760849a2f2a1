#include "doorlock/CardIntentsUnit.h"

#include "support/TempDir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

namespace {

TCardIntent Intent(const std::string& writeId) {
    return TCardIntent{
        writeId, "R1", "000101", TDateTime::Parse("2008-05-01"), TDateTime::Parse("2008-05-02"),
        false};
}

std::vector<std::string> OpenIds(const TRecordSpool& spool) {
    std::vector<std::string> ids;
    for (const TCardIntent& intent : spool.OpenIntents())
        ids.push_back(intent.WriteId);
    return ids;
}

} // namespace

// The intent file is emptied after many outcomes so that it does not grow
// with every card, but never while a card is still open: that card would be
// missing from the list a person checks after a crash.
TEST(CardIntents, TheIntentFileIsEmptiedAfterManyOutcomesOnlyWhenNoCardIsOpen) {
    TempDir dir;
    TRecordSpool spool(dir.File("RecordSpool.dat"));
    TCardIntents intents(spool, [](std::string_view) {});
    const int outcomes = 1000;

    ASSERT_TRUE(intents.Intend(Intent("open")));
    for (int i = 0; i < outcomes; ++i) {
        std::string id = "card" + std::to_string(i);
        ASSERT_TRUE(intents.Intend(Intent(id)));
        intents.Settled(id);
    }
    EXPECT_EQ(OpenIds(spool), std::vector<std::string>{"open"});

    intents.Settled("open");
    EXPECT_TRUE(OpenIds(spool).empty());
    EXPECT_FALSE(std::filesystem::exists(spool.IntentFile()) &&
                 std::filesystem::file_size(spool.IntentFile()) > 0)
        << "emptied once every card was settled";
}
