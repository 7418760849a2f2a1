// tavrel-admin's commands for a record database on a PostgreSQL server, run
// as the installer runs them, against the tests' real server.
#include "admin/RecordCommands.h"
#include "doorlock/PostgresRecordDatabaseUnit.h"
#include "doorlock/SqliteConnectionUnit.h"
#include "support/PasswordCatcher.h"
#include "support/PostgresCluster.h"
#include "support/PostgresRows.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// TAVREL_BIN_DIR is fixed at build time, so the tests start the tool from the build tree as a
// process of its own and judge it by exit code and output.
const std::string Admin = std::string(TAVREL_BIN_DIR) + "/tavrel-admin";

// Passes the line through the shell, so callers must quote a URL (an & would otherwise end the
// command) and may add a redirection of standard output to the arguments. Standard error replaces
// the content of the errors file on each run. Returns the exit code, or -1 when the tool was ended
// by a signal or could not be started.
int RunAdmin(const std::string& arguments, const std::string& errors = "/dev/null") {
    int status = std::system((Admin + " " + arguments + " 2>" + errors).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs one or more statements on an SQLite file. The flags leave out SQLITE_OPEN_CREATE because
// the file must exist already. ASSERT_EQ needs a void function, and its failure ends this helper
// only, not the calling test.
void Sqlite(const std::string& file, const std::string& sql) {
    TSqliteConnection db = OpenSqliteConnection(file, SQLITE_OPEN_READWRITE);
    char* message = nullptr;
    int rc = sqlite3_exec(db.get(), sql.c_str(), nullptr, nullptr, &message);
    // The message is null on success, and is copied before it is freed because the assertion
    // prints it afterwards.
    std::string error = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << error;
}

} // namespace

TEST(RecordCommands, CreateDatabaseIsIdempotentAndCheckSeesTheTables) {
    PostgresCluster& cluster = PostgresCluster::Shared();
    std::string uri = cluster.NewDatabase();
    // The new database has no tables yet: the server answers, so Reachable holds, but that alone
    // must not make the report Ok.
    admin::TRecordDatabaseReport before = admin::CheckRecordDatabase(uri);
    EXPECT_TRUE(before.Reachable) << before.Error;
    EXPECT_FALSE(before.Ok());
    EXPECT_EQ(before.Faults.size(), 2u);

    EXPECT_EQ(RunAdmin("create-database --url '" + uri + "'"), 0);
    // This row is the witness for the second create-database: had that run dropped or rebuilt
    // T_Room, the select below would come back empty.
    PostgresRows(uri, "insert into T_Room values ('0101', '2026-12-15 14:00'); select 1");
    TempDir dir;
    EXPECT_EQ(RunAdmin("create-database --url '" + uri + "'", dir.File("err")), 0)
        << ReadFile(dir.File("err"));
    EXPECT_EQ(PostgresRows(uri, "select RoomNo from T_Room"), std::vector<std::string>{"0101"});
    admin::TRecordDatabaseReport after = admin::CheckRecordDatabase(uri);
    EXPECT_TRUE(after.Ok()) << after.Error;
    EXPECT_EQ(after.Name, TPostgresRecordDatabase::Describe(uri));
    // Asserted rather than expected, because the next check dereferences the optional.
    ASSERT_TRUE(after.ClockOffset);
    // The offset is in whole seconds; two of them leave room for rounding and for the time the
    // query takes.
    EXPECT_LE(std::abs(*after.ClockOffset), 2) << "one clock on both sides";
    // This computer's clock an hour and a half ahead: a fault.
    admin::TRecordDatabaseReport ahead = admin::CheckRecordDatabase(
        uri, [] { return std::chrono::system_clock::now() + std::chrono::minutes(90); });
    EXPECT_FALSE(ahead.Ok());
    // The tables exist by now, so the clock is the one fault left.
    EXPECT_EQ(ahead.Faults.size(), 1u);
    ASSERT_TRUE(ahead.ClockOffset);
    // 90 minutes are 5400 seconds, and the sign is positive when this computer is ahead of the
    // server.
    EXPECT_NEAR(static_cast<double>(*ahead.ClockOffset), 5400, 2);
    // The expected text is built from the offset measured in this very report, since it may come
    // out as 5399 or 5401.
    EXPECT_NE(ahead.Faults.front().find("this computer's clock is " +
                                        std::to_string(*ahead.ClockOffset) +
                                        " s ahead of the server's"),
              std::string::npos)
        << ahead.Faults.front();

    // A server nobody listens on: unreachable, said so, no tables judged.
    admin::TRecordDatabaseReport gone =
        admin::CheckRecordDatabase("postgresql://tavrel@127.0.0.1:1/x?connect_timeout=5");
    EXPECT_FALSE(gone.Reachable);
    EXPECT_NE(gone.Error.find("127.0.0.1"), std::string::npos) << gone.Error;

    // A password on the command line is refused and not echoed.
    std::string withPassword = "postgresql://tavrel:s3cret@" + uri.substr(uri.find('@') + 1);
    // The text keeps the real server's host and database and changes only the part before the @,
    // so exit code 1 comes from the password and not from a wrong address.
    EXPECT_EQ(RunAdmin("create-database --url '" + withPassword + "'", dir.File("err")), 1);
    EXPECT_EQ(ReadFile(dir.File("err")).find("s3cret"), std::string::npos);
    // A command line that cannot be understood exits with 64, apart from the 1 of a command that
    // was understood and failed.
    EXPECT_EQ(RunAdmin("create-database --url"), 64) << "incomplete: the usage";
}

// Root's check, and an installer's commands, read the account's password file
// as the program does: a connection text that would send its line elsewhere
// is a fault, and nothing is sent.
TEST(RecordCommands, ARedirectingConnectionTextIsAFaultAndNothingIsSent) {
    TempDir dir;
    PasswordCatcher stranger;
    std::string port = std::to_string(stranger.Port());
    WriteFile(dir.File("pgpass"), "db.hotel.lan:" + port + ":tavrel:tavrel:hotel-secret\n");
    // libpq ignores a password file that group or others can access; without this mode no password
    // could be sent and the test would prove nothing.
    ASSERT_EQ(::chmod(dir.File("pgpass").c_str(), 0600), 0);
    // The tool inherits this variable as a child process.
    EnvironmentValue passFile("PGPASSFILE", dir.File("pgpass"));
    std::string uri =
        "postgresql://tavrel@db.hotel.lan:" + port + "/tavrel?hostaddr=127.0.0.1&sslmode=disable";
    WriteFile(dir.File("Option.ini"), "[DoorlockOption]\r\nRecordDatabase=" + uri + "\r\n");

    // The exit code is not judged here; the report on standard output is.
    RunAdmin("check --kinds doorlock " + dir.Path() + " >" + dir.File("out"), dir.File("err"));
    std::string out = ReadFile(dir.File("out"));
    EXPECT_NE(out.find("fault: RecordDatabase is refused, nothing was connected: "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("含有参数 hostaddr"), std::string::npos) << out;
    EXPECT_EQ(RunAdmin("create-database --url '" + uri + "'", dir.File("err")), 1);
    EXPECT_NE(ReadFile(dir.File("err")).find("hostaddr"), std::string::npos);
    EXPECT_EQ(stranger.Passwords(), std::vector<std::string>{});
    // Stricter than the check before it: not even a connection without a password may be opened.
    EXPECT_EQ(stranger.Connections(), 0);
}

TEST(RecordCommands, ImportRecordsCopiesBothTablesAndASecondRunAddsNothing) {
    TempDir dir;
    // Given a folder instead of a URL, the command creates the local database, the Client.mdb
    // filled below, which is SQLite despite its ending.
    ASSERT_EQ(RunAdmin("create-database " + dir.Path()), 0);
    const std::string record = "insert into T_IssueCardRecord values";
    Sqlite(dir.File("Client.mdb"),
           "insert into T_Room values ('0101', '2026-12-10 10:00:00.000'),"
           " ('0102', '2026-12-11 11:00:00.500'), ('0103', null);" +
               record +
               " ('R1', '5', '0101', 1, '2026-12-10 10:00:00.000', '2026-12-10 10:00:00.000',"
               " '2026-12-12 12:00:00.000', 0, '张三', '2026-12-10 10:00:01.000'),"
               // Two equal rows are two issues: both are copied.
               " ('R2', '6', '0102', 1, '2026-12-11 11:00:00.500', '2026-12-11 11:00:00.000',"
               " '2026-12-13 12:00:00.000', 1, 'O''Brien', '2026-12-11 11:00:02.000'),"
               " ('R2', '6', '0102', 1, '2026-12-11 11:00:00.500', '2026-12-11 11:00:00.000',"
               " '2026-12-13 12:00:00.000', 1, 'O''Brien', '2026-12-11 11:00:02.000'),"
               " ('', '0', '0103', 1, null, null, null, 0, null, '2026-12-11 12:00:00.000');");

    std::string uri = PostgresCluster::Shared().NewDatabase();
    TPostgresRecordDatabase::Create(uri);
    // The server knows room 0101 already, with a newer stamp from a desk,
    // and one of the journal rows.
    PostgresRows(uri, "insert into T_Room values ('0101', '2026-12-14 09:00:00');" + record +
                          " ('R1', '5', '0101', 1, '2026-12-10 10:00:00', '2026-12-10 10:00:00',"
                          " '2026-12-12 12:00:00', false, '张三', '2026-12-10 10:00:01');"
                          " select 1");

    // The first run merges and the second must leave exactly the same rows, so both are held
    // against one expectation.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(RunAdmin("import-records --from " + dir.Path() + " --url '" + uri + "'",
                           dir.File("err")),
                  0)
            << ReadFile(dir.File("err"));
        // Room 0101 keeps the server's stamp of 12-14 over the older 12-10 from the file, 0102
        // keeps its half second, and 0103 arrives though it has no stamp.
        EXPECT_EQ(PostgresRows(uri, "select RoomNo, LastCheckInTime from T_Room order by RoomNo"),
                  (std::vector<std::string>{"0101|2026-12-14 09:00:00.000",
                                            "0102|2026-12-11 11:00:00.500", "0103|<null>"}))
            << "run " << run;
        // R1 is on both sides and stays single, while both equal R2 rows arrive. Equal rows
        // therefore have to be counted: a plain "exists already" test would copy R2 once, and a
        // blind insert would make four of them after the second run.
        EXPECT_EQ(PostgresRows(uri, "select RegisterId, CardNo, IsCopy, GuestName,"
                                    " LastCheckInTime, OpratingTime from T_IssueCardRecord"
                                    " order by RegisterId, OpratingTime"),
                  (std::vector<std::string>{
                      "|0|0|<null>|<null>|2026-12-11 12:00:00.000",
                      "R1|5|0|张三|2026-12-10 10:00:00.000|2026-12-10 10:00:01.000",
                      "R2|6|1|O'Brien|2026-12-11 11:00:00.500|2026-12-11 11:00:02.000",
                      "R2|6|1|O'Brien|2026-12-11 11:00:00.500|2026-12-11 11:00:02.000"}))
            << "run " << run;
    }
    // The errors file was overwritten by each run, so these counts are those of the second.
    EXPECT_NE(ReadFile(dir.File("err")).find("0 rooms added or given a newer stamp, 0 journal"),
              std::string::npos)
        << ReadFile(dir.File("err"));

    // A source folder that does not exist is a failure of the command, not a usage error.
    EXPECT_EQ(RunAdmin("import-records --from " + dir.File("missing") + " --url '" + uri + "'"), 1);
}
