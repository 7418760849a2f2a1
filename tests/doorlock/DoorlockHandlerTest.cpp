/*
 * Sends door-lock requests to a running TRequestServer and checks the answer, the recorded card
 * writes, the database rows and the log. The TEST_P cases run once per record engine: Open builds
 * the fixture from option text and starts the server, Send exchanges one message, and TearDown
 * takes both down again. The device in the fixture decides how a card operation ends, so a case
 * sets its result and card number before it sends. The plain TEST cases call the response, copy
 * flag and operation functions directly, or hand HandleMessage a connection of their own.
 */
#include "doorlock/DoorlockMessageHandlerUnit.h"

#include "DoorlockFixture.h"
#include "common/DiskFlush.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "support/TestClient.h"
#include "transport/RequestServerUnit.h"
#include "transport/request/RequestXmlUnit.h"

#include <algorithm>
#include <climits>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The answer ends in a NUL byte, which a plain literal would lose, so it is added as a
// one-character string. RequestID is expected empty in answers to Issue too, although that sends
// req-9.
std::string Response(const char* code, const char* message, const std::string& cardNo) {
    return std::string("<DoorResponse><RequestID></RequestID><ResultCode>") + code +
           "</ResultCode><ResultMessage>" + message + "</ResultMessage><CardNo>" + cardNo +
           "</CardNo></DoorResponse>" + std::string(1, '\0');
}

// An IssueCard request for room 00/01/01, guest 张三.
std::string Issue(const std::string& checkIn = "2008-05-01</b><c>14:00:00",
                  const std::string& copy = "0", const std::string& type = "IssueCard") {
    // `checkIn` carries the markup between date and time, so its default closes the b element and
    // opens c. The children are told apart by their place, not their name: b is first the building
    // and later the check-in date. There are eleven of them, the copy flag last.
    return "<Request type=\"" + type +
           "\"><a>req-9</a><r>REG1</r><b>00</b><f>01</f><n>01</n>"
           "<g>张三</g><b>" +
           checkIn + "</c><d>2008-05-02</d><e>12:00:00</e><i>" + copy + "</i></Request>";
}

// Every case runs on both record engines: the handler must not see which.
class DoorlockHandlerTest : public ::testing::TestWithParam<RecordEngine> {
protected:
    // `withEncoder` false: the slot is empty.
    void Open(const std::string& doorlockOption, bool withDatabase = true,
              bool withEncoder = true) {
        // The fixture comes first because the handlers work with its context and device.
        f = std::make_unique<DoorlockFixture>(doorlockOption, withDatabase, GetParam());
        server = std::make_unique<TRequestServer>(f->Handlers(withEncoder ? &f->device : nullptr));
        server->Activate(0);
    }
    void TearDown() override {
        // The server stops before the fixture goes, as its handlers use the fixture's device,
        // options and log. The pointer is null when Open did not get that far.
        if (server)
            server->Deactivate();
        server.reset();
        f.reset();
    }
    std::string Send(const std::string& request) { return Exchange(server->Port(), request); }

    std::unique_ptr<DoorlockFixture> f;
    std::unique_ptr<TRequestServer> server;
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Engines, DoorlockHandlerTest,
                         ::testing::Values(RecordEngine::Sqlite, RecordEngine::Postgres),
                         [](const ::testing::TestParamInfo<RecordEngine>& info) {
                             return info.param == RecordEngine::Sqlite ? "Sqlite" : "Postgres";
                         });

TEST_P(DoorlockHandlerTest, AnEmptySlotAnswersEveryOperationWithItsFailure) {
    Open("SaveDoorlockRecord=1\r\n", true, false);
    EXPECT_EQ(Send(Issue()), Response("500", "发卡失败", "0"));
    EXPECT_EQ(Send("<R type=\"ReadCard\"/>"), Response("500", "读卡失败", "0"));
    // The space at the end belongs to both erase messages, the failed and the successful one.
    EXPECT_EQ(Send("<R type=\"EraseCard\"/>"), Response("500", "注销卡失败 ", "0"));
    // The journal keeps the failed issue, with the full room number.
    EXPECT_EQ(f->Rows("select RegisterId, CardNo, RoomNo, CardType, IsCopy, GuestName"
                      " from T_IssueCardRecord"),
              std::vector<std::string>{"REG1|0|000101|1|0|张三"});
}

TEST_P(DoorlockHandlerTest, ResultsFollowTheDevice) {
    Open("");
    f->device.cardNo = 123;
    EXPECT_EQ(Send(Issue()), Response("200", "发卡成功", "123"));
    EXPECT_EQ(Send("<R type=\"ReadCard\"/>"), Response("200", "读卡成功", "123"));
    EXPECT_EQ(Send("<R type=\"EraseCard\"><x>9</x></R>"), Response("200", "注销卡成功 ", "0"));
    f->device.result = false;
    EXPECT_EQ(Send(Issue()), Response("500", "发卡失败", "123")) << "the number is passed on";
    // A failed read answers 0 although the device still holds 123, unlike the failed issue above.
    EXPECT_EQ(Send("<R type=\"ReadCard\"/>"), Response("500", "读卡失败", "0"));
    EXPECT_EQ(Send("<R type=\"EraseCard\"/>"), Response("500", "注销卡失败 ", "0"));
    // Written as a difference because 9223372036854775808 does not fit a long long before the
    // minus sign applies.
    f->device.cardNo = -9223372036854775807LL - 1;
    f->device.result = true;
    EXPECT_EQ(Send("<R type=\"ReadCard\"/>"), Response("200", "读卡成功", "-9223372036854775808"));

    std::string log = f->Log();
    for (const char* line :
         {"房间(01)发卡成功\r\n", "房间(01)发卡失败\r\n", "读卡成功，卡号为：123\r\n",
          "读卡失败\r\n", "注销卡成功\r\n", "注销卡失败\r\n", "执行操作->\r\n", "完成一次操作\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_P(DoorlockHandlerTest, MovesTheTimesByTheDelaysWithoutTheRoomDatabase) {
    // The check-in moves back, 14:00 less 10 minutes is 13:50, and the check-out moves on, 12:00
    // plus 30 minutes is 12:30. With UseNativeDoorlockDb off, even a copy takes the shifted
    // check-in and not a room's stamp.
    Open("DelayMinutes=10\r\nDelayMinutes2=30\r\nSaveDoorlockRecord=1\r\n");
    EXPECT_EQ(Send(Issue("2008-05-01</b><c>14:00:00", "true")), Response("200", "发卡成功", "0"));
    ASSERT_EQ(f->device.writes.size(), 1u);
    const RecordingDoorlock::Write& w = f->device.writes[0];
    EXPECT_EQ(w.RegisterId, "REG1");
    EXPECT_EQ(w.RoomBuildingCode + "|" + w.RoomFloorCode + "|" + w.RoomNo + "|" + w.GuestName,
              "00|01|01|张三");
    EXPECT_EQ(w.StartTime.Format(), "2008-05-01 13:50:00");
    EXPECT_EQ(w.StartTime2, w.StartTime);
    EXPECT_EQ(w.EndTime.Format(), "2008-05-02 12:30:00");
    EXPECT_EQ(w.EndTime2, w.EndTime);
    EXPECT_TRUE(w.IsCopy);
    EXPECT_EQ(f->Rows("select LastCheckInTime, CheckInTime, CheckOutTime, IsCopy"
                      " from T_IssueCardRecord"),
              std::vector<std::string>{"2008-05-01 13:50:00.000|2008-05-01 13:50:00.000|"
                                       "2008-05-02 12:30:00.000|1"});
    EXPECT_EQ(f->Rows("select count(*) from T_Room"), std::vector<std::string>{"0"});
}

TEST_P(DoorlockHandlerTest, ANewCardTakesTheTimeOfIssueAsTheRoomsStamp) {
    Open("DelayMinutes=10\r\nUseNativeDoorlockDb=1\r\n");
    f->device.result = false;
    Send(Issue());
    EXPECT_EQ(f->Rows("select count(*) from T_Room"), std::vector<std::string>{"0"})
        << "a failed write leaves the room alone";

    f->device.result = true;
    // The stamp is the time of issue less the delay, not the request's check-in of 2008. It is
    // taken somewhere inside Send, so the test brackets it with two clock readings moved by the
    // same 10 minutes.
    TDateTime before = TDateTime::Now().AddMinutes(-10);
    Send(Issue());
    TDateTime after = TDateTime::Now().AddMinutes(-10);
    ASSERT_EQ(f->device.writes.size(), 2u);
    // A card holds whole seconds: the encoder gets the stamp to the second.
    std::string stamp = f->device.writes[1].StartTime.Format();
    // Comparing the formatted texts works because year to second have fixed widths, so text order
    // is time order.
    EXPECT_LE(before.Format(), stamp);
    EXPECT_LE(stamp, after.Format());
    EXPECT_EQ(DoorlockRecordManager->FindLastCheckInTime("000101")->Format(), stamp);
}

TEST_P(DoorlockHandlerTest, ACopyCardTakesTheRoomsStamp) {
    Open("DelayMinutes=10\r\nUseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    TDateTime stored = TDateTime::Parse("2008-04-30 09:00:00");
    DoorlockRecordManager->UpsertLastCheckInTime("000101", stored);
    Send(Issue("2008-05-01</b><c>14:00:00", "1"));
    ASSERT_EQ(f->device.writes.size(), 1u);
    // The stored stamp goes to the card as it is: the delay of 10 minutes moves the journal's
    // CheckInTime to 13:50 but leaves 09:00 alone.
    EXPECT_EQ(f->device.writes[0].StartTime, stored);
    EXPECT_EQ(DoorlockRecordManager->FindLastCheckInTime("000101"), stored) << "unchanged";
    EXPECT_EQ(f->Rows("select LastCheckInTime, CheckInTime from T_IssueCardRecord"),
              std::vector<std::string>{"2008-04-30 09:00:00.000|2008-05-01 13:50:00.000"});
}

TEST_P(DoorlockHandlerTest, ACopyForANewRoomRecordsItsStampBeforeTheWrite) {
    Open("UseNativeDoorlockDb=1\r\n");
    std::vector<std::string> rowsDuringWrite;
    // This runs while the card is being written and reads over a connection of its own, so it sees
    // what the program has committed by then.
    f->device.duringWrite = [&] {
        rowsDuringWrite = f->Rows("select LastCheckInTime from T_Room where RoomNo='000101'");
    };
    f->device.result = false;
    Send(Issue("2008-05-01</b><c>14:00:00", "TRUE"));
    ASSERT_EQ(f->device.writes.size(), 1u);
    ASSERT_EQ(rowsDuringWrite.size(), 1u);
    // The first 19 characters run from the year to the seconds; the stored value has milliseconds
    // after them, the formatted one does not.
    EXPECT_EQ(rowsDuringWrite[0].substr(0, 19), f->device.writes[0].StartTime.Format());
    EXPECT_EQ(f->Rows("select count(*) from T_Room"), std::vector<std::string>{"1"})
        << "the row stays although the write failed";
}

TEST_P(DoorlockHandlerTest, RequestsThatFailGetNoResponseAndTouchNothing) {
    Open("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    const std::string tenChildren =
        "<R type=\"IssueCard\"><a/><r>1</r><b>0</b><f>1</f><n>1</n><g>x</g>"
        "<b>2008-05-01</b><c>14:00</c><d>2008-05-02</d><e>12:00</e></R>";
    // Besides the request with ten children, which lacks the copy flag, these are a day that
    // February does not have, a date that is no date, hour 25, an unclosed element, plain text and
    // an empty message.
    for (std::string request :
         {tenChildren, Issue("2008-02-30</b><c>14:00:00"), Issue("abc</b><c>14:00:00"),
          Issue("2008-05-01</b><c>25:00"), std::string("<R type=\"IssueCard\">"),
          std::string("not xml"), std::string("")}) {
        TestClient client(server->Port());
        client.Send(request + std::string(1, '\0'));
        EXPECT_EQ(client.ReadAll(), "") << request;
    }
    EXPECT_TRUE(f->device.writes.empty());
    EXPECT_EQ(f->Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"0"});
    EXPECT_EQ(f->Rows("select count(*) from T_Room"), std::vector<std::string>{"0"});
    EXPECT_EQ(f->Log().find("完成一次操作"), std::string::npos);
}

TEST_P(DoorlockHandlerTest, TextsThatAreNotWellFormedFailLikeTextsThatDoNotParse) {
    Open("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    const std::string issue = Issue();
    // One of each way to fail; the reader's own test has them all.
    const std::string notWellFormed[] = {
        "<R type=\"ReadCard\"/><X/>",
        "<R type=\"ReadCard\"><Guest>A&B</Guest></R>",
        issue.substr(0, issue.size() - 1),
        issue + "<R/>",
        "<!DOCTYPE R [<!ENTITY e \"x\">]><R type=\"ReadCard\">&e;</R>",
    };
    std::string before = f->Log();
    for (const std::string& request : notWellFormed) {
        TestClient client(server->Port());
        client.Send(request + std::string(1, '\0'));
        EXPECT_EQ(client.ReadAll(), "") << request;
        // An empty answer could also mean that the wait ran out; this tells a closed connection
        // from a silent one.
        EXPECT_FALSE(client.TimedOut()) << request;
    }
    EXPECT_TRUE(f->device.writes.empty());
    EXPECT_EQ(f->Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"0"});
    // Each left only its receipt line, as a text that does not parse does.
    std::string log = f->Log().substr(before.size());
    size_t receipts = 0;
    for (size_t at = log.find("收到消息: "); at != std::string::npos;
         at = log.find("收到消息: ", at + 1))
        ++receipts;
    EXPECT_EQ(receipts, std::size(notWellFormed));
    EXPECT_EQ(log.find("执行操作->"), std::string::npos);
    EXPECT_EQ(log.find("读卡"), std::string::npos);

    // Well-formed forms a PMS may send stay readable (the reader's own test
    // has them all).
    for (const std::string& request :
         {std::string("<?xml version=\"1.0\" encoding=\"GBK\"?><R type=\"ReadCard\"/>"),
          std::string("<!DOCTYPE R [<!ELEMENT R ANY><!-- c -->]><R type=\"ReadCard\"/>")})
        EXPECT_EQ(Send(request), Response("200", "读卡成功", "0")) << request;
}

TEST_P(DoorlockHandlerTest, AChildsTextIsAllItsCharacterContent) {
    Open("SaveDoorlockRecord=1\r\n");
    struct Case {
        const char* guest;
        const char* text;
    } cases[] = {// The reader's own test has the other forms.
                 {"O<![CDATA[']]>Brien", "O'Brien"},
                 {"12<!--x-->34", "1234"},
                 {"", ""}};
    // The journal as a sorted list: neither engine promises an order of its
    // rows, and each case must add exactly its own name.
    std::vector<std::string> journal;
    for (const Case& c : cases) {
        std::string request = Issue();
        size_t at = request.find("张三");
        request.replace(at, std::string("张三").size(), c.guest);
        Send(request);
        ASSERT_FALSE(f->device.writes.empty()) << c.guest;
        EXPECT_EQ(f->device.writes.back().GuestName, c.text) << c.guest;
        journal.push_back(c.text);
        // After the three cases the list is "", "1234", "O'Brien". The empty name has to be stored
        // as an empty text, since Rows would show NULL differently.
        std::sort(journal.begin(), journal.end());
        std::vector<std::string> rows = f->Rows("select GuestName from T_IssueCardRecord");
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, journal) << c.guest;
    }
}

TEST_P(DoorlockHandlerTest, TheTypeIsTrimmedAndComparedWithCase) {
    Open("");
    EXPECT_EQ(Send(Issue("2008-05-01</b><c>14:00:00", "0", " IssueCard\t")),
              Response("200", "发卡成功", "0"));
    for (const char* type : {"issuecard", "", "Other"}) {
        TestClient client(server->Port());
        client.Send(Issue("2008-05-01</b><c>14:00:00", "0", type) + std::string(1, '\0'));
        EXPECT_EQ(client.ReadAll(), "") << type;
    }
    EXPECT_EQ(f->device.writes.size(), 1u);
    std::string log = f->Log();
    size_t last = log.rfind("执行操作->\r\n");
    ASSERT_NE(last, std::string::npos);
    // The left side is where the finish text stands, the right side where the line after the
    // operation's starts, plus 20 for the 19 characters of a time stamp and a space. A line in
    // between would push the finish text further on.
    EXPECT_EQ(log.find("完成一次操作\r\n", last), log.find("\n", last) + 1 + 20)
        << "an unknown type: the two lines follow each other";
}

TEST_P(DoorlockHandlerTest, ValuesArriveEntityDecodedAndUnchanged) {
    Open("SaveDoorlockRecord=1\r\n");
    // The values are awkward but valid: one-digit month and day with spaces around, a time without
    // seconds, an empty time that means midnight, a quote, entities, and a twelfth child that is
    // ignored. Building 0', floor 1 and room 1 join to 0'11.
    Send("<R type=\"IssueCard\"><a/><r>O'Brien &amp; Co</r><b>0'</b><f>1</f><n>1</n>"
         "<g>&lt;张&gt; &#x4E09;</g><b> 2008-5-1 </b><c>9:05</c><d>2008-05-02</d><e></e>"
         "<i>yes</i><extra/></R>");
    ASSERT_EQ(f->device.writes.size(), 1u);
    const RecordingDoorlock::Write& w = f->device.writes[0];
    EXPECT_EQ(w.RegisterId, "O'Brien & Co");
    EXPECT_EQ(w.GuestName, "<张> 三");
    EXPECT_EQ(w.StartTime.Format(), "2008-05-01 09:05:00");
    EXPECT_EQ(w.EndTime.Format(), "2008-05-02 00:00:00");
    EXPECT_FALSE(w.IsCopy) << "yes is no copy flag";
    EXPECT_EQ(f->Rows("select RegisterId, RoomNo from T_IssueCardRecord"),
              std::vector<std::string>{"O'Brien & Co|0'11"});
}

TEST_P(DoorlockHandlerTest, HostileDocumentsAreRefusedWithoutHarm) {
    // The reader's own test has the entity bombs and the deep nesting; here
    // an entity that names a file leaves no trace of it in the log.
    Open("");
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE R [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
        "<R type=\"ReadCard\">&x;</R>";
    TestClient client(server->Port());
    client.Send(external + std::string(1, '\0'));
    EXPECT_EQ(client.ReadAll(), "");
    // The named file usually has a line that begins with root:, so that text in the log would show
    // its content had been read.
    EXPECT_EQ(f->Log().find("root:"), std::string::npos) << "nothing was fetched";
    EXPECT_TRUE(f->device.writes.empty());
}

TEST_P(DoorlockHandlerTest, AMissingDatabaseIsLoggedAndTheRequestStillAnswered) {
    Open("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n", /*withDatabase=*/false);
    // A copy needs the room's stamp: with none known, no card is written.
    EXPECT_EQ(Send(Issue("2008-05-01</b><c>14:00:00", "1")), Response("500", "发卡失败", "0"));
    EXPECT_TRUE(f->device.writes.empty());
    EXPECT_NE(f->Log().find("的入住时间无法从记录数据库读取，也没有暂存的入住时间：复制卡未写入"),
              std::string::npos)
        << f->Log();
    // A new card needs none: written, answered, its rows kept.
    EXPECT_EQ(Send(Issue()), Response("200", "发卡成功", "0"));
    // Its stamp, still waiting, is what a copy gets now.
    EXPECT_EQ(Send(Issue("2008-05-01</b><c>14:00:00", "1")), Response("200", "发卡成功", "0"));
    ASSERT_EQ(f->device.writes.size(), 2u);
    EXPECT_EQ(f->device.writes[1].StartTime, f->device.writes[0].StartTime);
    f->CreateDatabase();
    // This request finds the new database, and the waiting records go in as well: two journal rows
    // from the spool and its own make three. The first copy, refused, has none.
    Send(Issue());
    EXPECT_EQ(f->Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"3"})
        << "used from the next request on, the earlier rows kept and written then";
    std::string log = f->Log();
    size_t spooled = log.find("暂存待写: T_Room(RoomNo=\"000101\", LastCheckInTime=" +
                              f->device.writes[0].StartTime.Format() + ".");
    ASSERT_NE(spooled, std::string::npos) << log;
    // The journal part must follow the room part in the same entry. The sample text with its time
    // pattern of 23 characters is as long as the real one, so its size gives the place where the
    // closing bracket must be.
    EXPECT_EQ(log.find(") T_IssueCardRecord(RegisterId=\"REG1\", CardNo=\"0\", RoomNo=\"000101\"",
                       spooled),
              spooled +
                  std::string("暂存待写: T_Room(RoomNo=\"000101\", LastCheckInTime=yyyy-MM-dd "
                              "hh:mm:ss.zzz")
                      .size())
        << log;
    // The new card's two rows wait as one record and the copy's row as another, which makes two.
    EXPECT_NE(log.find("暂存的 2 条记录已写入记录数据库"), std::string::npos)
        << "the new card's stamp and journal row, the copy's journal row";
}

TEST_P(DoorlockHandlerTest, ValuesNoRecordCanHoldAreRefusedBeforeTheCard) {
    // Replaces the first match in a copy of the request. `from` must occur in it, or replace
    // throws for a position of npos.
    auto with = [](std::string request, const std::string& from, const std::string& to) {
        return request.replace(request.find(from), from.size(), to);
    };
    const std::string checkOut = "<d>2008-05-02</d><e>12:00:00</e>";
    // Counted in characters, not bytes.
    std::string longName;
    for (int i = 0; i < 129; ++i)
        longName += "张";
    // The room limit is on the joined number: 00 and 01 with 61 digits make 65, one more than the
    // 64 that fit. The time cases leave the years 1 to 9999: half an hour before the first
    // midnight or past the last evening, and delays of about 4083 years either way.
    struct Case {
        std::string option, request, why;
    } cases[] = {
        {"", with(Issue(), "<n>01</n>", "<n>" + std::string(9000, '1') + "</n>"), "房间号"},
        {"", with(Issue(), "<n>01</n>", "<n>" + std::string(61, '1') + "</n>"), "房间号"},
        {"", with(Issue(), "<r>REG1</r>", "<r>" + std::string(65, 'r') + "</r>"), "RegisterId"},
        {"", with(Issue(), "<g>张三</g>", "<g>" + longName + "</g>"), "GuestName"},
        {"DelayMinutes=30\r\n", Issue("0001-01-01</b><c>00:00"), "入住时间"},
        {"DelayMinutes2=30\r\n", with(Issue(), checkOut, "<d>9999-12-31</d><e>23:59</e>"),
         "离店时间"},
        {"DelayMinutes=2147483647\r\n", Issue(), "入住时间"},
        {"DelayMinutes=-2147483647\r\n", Issue("9999-12-01</b><c>00:00"), "入住时间"},
    };
    for (const Case& c : cases) {
        // The old fixture has to go first. Were it replaced by the assignment in Open, its
        // destructor would run after the new constructor and empty the Doorlock slot just filled.
        f.reset();
        Open("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n" + c.option);
        EXPECT_EQ(Send(c.request), "") << c.option << c.request.substr(0, 200);
        EXPECT_TRUE(f->device.writes.empty()) << c.option;
        EXPECT_EQ(f->Rows("select count(*) from T_IssueCardRecord"), std::vector<std::string>{"0"});
        EXPECT_EQ(f->Rows("select count(*) from T_Room"), std::vector<std::string>{"0"});
        EXPECT_NE(f->Log().find("拒绝发卡: " + c.why), std::string::npos) << f->Log();
    }
    // The longest values that fit are written and stored.
    f.reset();
    Open("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    std::string widestName = longName.substr(3); // 128 characters
    std::string longest =
        with(with(with(Issue(), "<n>01</n>", "<n>" + std::string(60, '1') + "</n>"), "<r>REG1</r>",
                  "<r>" + std::string(64, 'r') + "</r>"),
             "<g>张三</g>", "<g>" + widestName + "</g>");
    EXPECT_EQ(Send(longest), Response("200", "发卡成功", "0"));
    EXPECT_EQ(f->Rows("select length(RoomNo), length(RegisterId), length(GuestName)"
                      " from T_IssueCardRecord"),
              std::vector<std::string>{"64|64|128"});
}

TEST_P(DoorlockHandlerTest, NoValueOfARequestCanStartALogEntryOfItsOwn) {
    Open("SaveDoorlockRecord=1\r\nUseNativeDoorlockDb=1\r\n");
    const std::string forged = "2026-12-16 13:00:00 暂存的 1 条记录已写入记录数据库";
    std::string request = Issue();
    // The numbers 9 and 11 are the lengths of the replaced elements. The character references
    // become a carriage return and a line feed once the text is parsed.
    request.replace(request.find("<n>01</n>"), 9, "<n>01&#13;&#10;" + forged + "</n>");
    request.replace(request.find("<r>REG1</r>"), 11, "<r>R&#10;" + forged + "</r>");
    EXPECT_EQ(Send(request), Response("200", "发卡成功", "0"));
    std::string log = f->Log();
    EXPECT_EQ(log.find("\n" + forged), std::string::npos) << log;
    // The breaks show up as backslash escapes, which keeps the whole value on the line of its own
    // entry; the request itself is still carried out.
    EXPECT_NE(log.find("房间(01\\r\\n" + forged + ")发卡成功"), std::string::npos) << log;
    EXPECT_NE(log.find("新建房间000101\\r\\n" + forged), std::string::npos) << log;
}

TEST(DoorlockResponse, EveryValueReadsBackAsItselfAndPlainOnesStayByteForByte) {
    doorlock::TResponse special{"<a&b>", "200", "注销卡成功 &>", -42};
    TRequest parsed(doorlock::ResponseToXml(special));
    ASSERT_NO_THROW(parsed.RequireWellFormed());
    EXPECT_EQ(parsed.ChildTexts(), (std::vector<std::string>{special.RequestID, special.ResultCode,
                                                             special.ResultMessage, "-42"}));
    doorlock::TResponse plain{"", "500", "读卡失败", 0};
    EXPECT_EQ(doorlock::ResponseToXml(plain) + std::string(1, '\0'),
              Response("500", "读卡失败", "0"));
}

TEST(CopyFlag, ReadsNumbersAndTrueFalse) {
    // A number is a copy flag when it is not zero, and a plain conversion to double cannot decide
    // that: 1E-999 counts although it becomes 0 as a double, while 0e5 does not. Forms that strtod
    // takes, such as nan, inf and 0x1, are refused, and so is a numeral that is incomplete or has
    // something left over, as in "1e" or "1 2". Outer spaces are dropped, and true matches
    // whatever its case.
    struct Case {
        const char* text;
        bool copy;
    } cases[] = {{"1", true},
                 {"true", true},
                 {"TRUE", true},
                 {"True", true},
                 {"-1", true},
                 {"2.5", true},
                 {" +3 ", true},
                 {".5", true},
                 {"5.", true},
                 {"1e3", true},
                 {"1E-999", true},
                 {"-2.5e+10", true},
                 {"0", false},
                 {"false", false},
                 {"", false},
                 {"yes", false},
                 {"0.0", false},
                 {"x1", false},
                 {"-0", false},
                 {"0e5", false},
                 {"000.000", false},
                 // Not numbers as a PMS writes them, and not "True": no copy.
                 {"nan", false},
                 {"NaN", false},
                 {"inf", false},
                 {"-inf", false},
                 {"infinity", false},
                 {"Infinity", false},
                 {"0x1", false},
                 {"0x1p0", false},
                 {"0X10", false},
                 {"1e", false},
                 {"e1", false},
                 {"1.2.3", false},
                 {".", false},
                 {"1 2", false},
                 {"true1", false},
                 {"1e+", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ReadCopyFlag(c.text), c.copy) << c.text;
}

TEST(DoorlockDeviceOperation, OnlyTheThreeCardOperationsWaitForTheEncoder) {
    // No value means that the request does not wait for the encoder. The type is trimmed but
    // compared with case, and a text that is not well-formed gives none even where its type can be
    // read, as in the unclosed IssueCard.
    struct Case {
        const char* request;
        std::optional<std::string> operation;
    } cases[] = {
        {R"(<DoorRequest type="IssueCard"><RequestID>1</RequestID></DoorRequest>)", "IssueCard"},
        {R"(<DoorRequest type=" ReadCard "/>)", "ReadCard"},
        {R"(<DoorRequest type="EraseCard"/>)", "EraseCard"},
        {R"(<DoorRequest type="readcard"/>)", std::nullopt},
        {R"(<DoorRequest type="Other"/>)", std::nullopt},
        {"<DoorRequest type=\"IssueCard\">", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TDoorlockMessageHandler::DeviceOperation(TRequest(c.request)), c.operation)
            << c.request;
}

TEST(DoorlockHandler, ACardWrittenForAClientThatCannotBeAnsweredIsNamedInTheLog) {
    // The connection breaks between the card's write and its answer.
    struct BrokenConnection : TConnection {
        void Write(std::string_view) override { throw std::runtime_error("peer gone"); }
    };
    DoorlockFixture f("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n");
    f.device.cardNo = 77;
    TDoorlockMessageHandler handler(f.Context(&f.device));
    BrokenConnection connection;
    // The handler is called directly, without a server, so the test can supply the connection.
    // HandleMessage must also keep the exception to itself, or the case would end here.
    handler.HandleMessage(connection, Issue());
    EXPECT_NE(f.Log().find("卡已写入但未能应答客户端: RegisterId=REG1, 卡号=77, 房间=000101"),
              std::string::npos)
        << f.Log();

    f.device.result = false; // nothing written: nothing to name
    handler.HandleMessage(connection, Issue());
    std::string log = f.Log();
    // First and last match agree, so the line still occurs once, from the first request.
    EXPECT_EQ(log.find("卡已写入但未能应答客户端"), log.rfind("卡已写入但未能应答客户端"));
}

namespace {

// Notes in `events` each flush of the record spool as it begins, for as
// long as it lives; the flush itself is the system's.
class SpoolFlushes {
public:
    SpoolFlushes(std::mutex& lock, std::vector<std::string>& events) {
        lock_ = &lock;
        events_ = &events;
        saved_ = DiskFlushCalls().Data.exchange(&Note);
    }
    ~SpoolFlushes() { DiskFlushCalls().Data = saved_; }
    SpoolFlushes(const SpoolFlushes&) = delete;
    SpoolFlushes& operator=(const SpoolFlushes&) = delete;

private:
    static int Note(int fd) {
        char path[PATH_MAX] = {};
        // The hook gets a bare descriptor; the link of that number under /proc/self/fd leads to
        // the file's path.
        std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink writes no terminator and gives -1 on failure, which max turns into length 0: an
        // empty name that matches nothing.
        std::string file(path, std::max<ssize_t>(0, ::readlink(link.c_str(), path, sizeof path)));
        // The slash makes the whole file name match, not just its ending, and flushes of other
        // files go unnoted.
        if (file.ends_with(std::string("/") + TDoorlockRecordManager::SpoolName)) {
            std::lock_guard<std::mutex> guard(*lock_);
            events_->push_back("spool flushed");
        }
        return saved_(fd);
    }
    // Static because Note is called through a plain function pointer and has no object to ask. One
    // SpoolFlushes can therefore be active at a time.
    static inline std::mutex* lock_ = nullptr;
    static inline std::vector<std::string>* events_ = nullptr;
    static inline TDiskFlushCalls::TCall saved_ = nullptr;
};

} // namespace

TEST(DoorlockHandler, ACardWhoseRowsGoToTheSpoolIsAnsweredOnlyOnceTheyAreOnDisk) {
    DoorlockFixture f("UseNativeDoorlockDb=1\r\nSaveDoorlockRecord=1\r\n", /*withDatabase=*/false);
    std::mutex lock;
    std::vector<std::string> events;
    struct Answers : TConnection {
        Answers(std::mutex& lock, std::vector<std::string>& events) : lock(lock), events(events) {}
        void Write(std::string_view) override {
            std::lock_guard<std::mutex> guard(lock);
            events.push_back("answered");
        }
        std::mutex& lock;
        std::vector<std::string>& events;
    } connection(lock, events);
    // Installed after the fixture has started, so flushes during start-up do not count. It is
    // declared after the list and the lock and so puts the old call back before they go.
    SpoolFlushes flushes(lock, events);
    TDoorlockMessageHandler(f.Context(&f.device)).HandleMessage(connection, Issue());
    std::lock_guard<std::mutex> guard(lock);
    // One flush covers both the room's stamp and the journal row, and the answer comes after it.
    // The exact list would also fail on a second flush.
    EXPECT_EQ(events, (std::vector<std::string>{"spool flushed", "answered"})) << f.Log();
}
