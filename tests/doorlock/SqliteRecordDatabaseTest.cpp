// The record database as an SQLite file: what only a file shows (an Access
// file left from an older installation, garbage, one that exists already, a
// copy read for an import).
#include "doorlock/SqliteRecordDatabaseUnit.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tavrel;
using namespace tavrel::test;

// Both files must fail to open, but only the Access file has to be named as such in the message.
TEST(SqliteRecordDatabase, TellsAnAccessFileAndGarbageApart) {
    TempDir dir;
    // The length of 20 is needed because the text starts with a zero byte: 4 header bytes, 15
    // letters and spaces, 1 closing zero. Without it the string would be empty.
    std::string access("\x00\x01\x00\x00Standard Jet DB\x00", 20);
    WriteFile(dir.File("Client.mdb"), access + std::string(2000, '\0'));
    TSqliteRecordDatabase jet(dir.File("Client.mdb"));
    try {
        jet.Open();
        FAIL() << "an Access file is no SQLite database";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Access (Jet)"), std::string::npos) << e.what();
    }
    WriteFile(dir.File("Client.mdb"), std::string(4096, 'x'));
    TSqliteRecordDatabase garbage(dir.File("Client.mdb"));
    EXPECT_THROW(garbage.Open(), std::runtime_error);
}

// Create must neither overwrite a file, even one that is no database, nor make a missing parent
// folder.
TEST(SqliteRecordDatabase, CreatingRefusesAnExistingFile) {
    TempDir dir;
    WriteFile(dir.File("Client.mdb"), "precious");
    EXPECT_THROW(TSqliteRecordDatabase::Create(dir.File("Client.mdb")), std::runtime_error);
    EXPECT_EQ(ReadFile(dir.File("Client.mdb")), "precious");
    EXPECT_THROW(TSqliteRecordDatabase::Create(dir.File("missing/Client.mdb")), std::runtime_error);
}

TEST(SqliteRecordDatabase, ReadingEveryRowChangesNothingAndNamesTheFile) {
    TempDir dir;
    TSqliteRecordDatabase::Create(dir.File("Client.mdb"));
    // Compared byte for byte after the read, so even a changed header field would fail the test.
    std::string before = ReadFile(dir.File("Client.mdb"));
    TStoredRows rows = TSqliteRecordDatabase::ReadAll(dir.File("Client.mdb"));
    EXPECT_TRUE(rows.Rooms.empty());
    EXPECT_TRUE(rows.Records.empty());
    EXPECT_EQ(ReadFile(dir.File("Client.mdb")), before);
    // SQLite keeps a write-ahead log under this name beside the database; a leftover would mean
    // the read had touched the folder.
    EXPECT_FALSE(FileExists(dir.File("Client.mdb-wal"))) << "opened for reading only";
    try {
        TSqliteRecordDatabase::ReadAll(dir.File("missing.mdb"));
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error& e) {
        // Searching backwards from position 0 can match only at the start, so the message must
        // begin with the path.
        EXPECT_EQ(std::string(e.what()).rfind(dir.File("missing.mdb") + ": ", 0), 0u) << e.what();
    }
}
