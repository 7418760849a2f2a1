/*
 * Runs the member-card request handler behind a real server socket and checks three things: the
 * answer, the calls that reach a recording device, and the log text. A request goes from a test
 * client to the server, whose handler reads it, calls the device and sends back response XML ended
 * by a zero byte. The fixture holds log, device and server together, so a test sets the device's
 * fields, sends, then looks at the recorded reads and writes. Children of a request count by
 * position, not by tag. The last two tests call plain functions and need no server.
 */
#include "member/MemberMessageHandlerUnit.h"

#include "RecordingMember.h"
#include "common/Codepage.h"
#include "settings/LogFileUnit.h"
#include "support/TempDir.h"
#include "support/TestClient.h"
#include "transport/RequestServerUnit.h"
#include "transport/request/RequestXmlUnit.h"

#include <gtest/gtest.h>

using namespace tavrel;
using namespace tavrel::test;

namespace {

// The expected answer as it stands on the wire. The zero byte ends the message, so a comparison of
// whole answers fails without it.
std::string Answer(const member::TResponse& r) {
    return member::ResponseToXml(r) + std::string(1, '\0');
}

// Builds a write whose second to fifth children reach the device as CardNo, Data2, Data3 and
// Data4; extra can add the sixth, the channel. Other tests use other tags in the same places,
// since only the position counts. The password 8888 is also the text that the log tests search
// for.
std::string Write(const std::string& extra = "<ch>11</ch>",
                  const std::string& type = "WriteMemberCard") {
    return "<M type=\"" + type +
           "\"><id>7</id><no>A-1</no><pw>8888</pw><exp>2027-12-31</exp>"
           "<name>韩梅梅</name>" +
           extra + "</M>";
}

// Members are built in the order declared and destroyed in reverse. The server's handlers keep a
// pointer to the device and write through log, so the server has to stay last, and the folder that
// holds the log file first.
class MemberHandlerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which is why the tests ask server.Port() for the
    // number.
    void SetUp() override { server.Activate(0); }
    void TearDown() override { server.Deactivate(); }
    std::string Send(const std::string& request) { return Exchange(server.Port(), request); }
    // The log file is GBK, while the literals in the tests are UTF-8, so searches work only on the
    // converted text.
    std::string Log() { return GbkToUtf8(ReadFile(log.FileName)); }
    // The device is a parameter so that a test can build a second server without one. Both then
    // log to the same file through the captured fixture.
    TRequestServer::HandlerFactory Handlers(TBaseMember* member) {
        return HandlersSharing<TMemberMessageHandler>(TMemberContext{
            .log = [this](std::string_view line) { log.WriteLog(line); }, .device = member});
    }

    TempDir dir;
    TLogFile log{dir.File("20080501.LOG")};
    RecordingMember device;
    TRequestServer server{Handlers(&device)};
};

} // namespace

TEST_F(MemberHandlerTest, RendersTheResponseWithThePasswordLast) {
    // Password is the fifth field of the struct but the last element of the XML, so the values
    // here stand in another order than in the expected text.
    member::TResponse r{"", "200", "读卡成功", "1234AB", "pw", "2027-12-31", "A&B", "10"};
    EXPECT_EQ(member::ResponseToXml(r),
              "<DoorResponse><RequestID></RequestID><ResultCode>200</ResultCode>"
              "<ResultMessage>读卡成功</ResultMessage><CardNo>1234AB</CardNo>"
              "<ExpireDate>2027-12-31</ExpireDate><GuestName>A&amp;B</GuestName><Score>10</Score>"
              "<Password>pw</Password></DoorResponse>");
}

TEST_F(MemberHandlerTest, EveryValueReadsBackFromTheResponseAsItself) {
    // What a PMS's XML reader gets out of the response: each value as the
    // device gave it, whatever XML's special characters it holds.
    member::TResponse r{"<id>", "200", "a>b", "1&2", "p<&>w", "2027&", "O'Brien & <Co>", "&amp;"};
    TRequest parsed(member::ResponseToXml(r));
    ASSERT_NO_THROW(parsed.RequireWellFormed());
    // ChildTexts gives the values in document order, hence Password at the end. The score is the
    // hard case: its five characters &amp; must come back as five, so the ampersand in it has to
    // be escaped once more.
    EXPECT_EQ(parsed.ChildTexts(),
              (std::vector<std::string>{r.RequestID, r.ResultCode, r.ResultMessage, r.CardNo,
                                        r.ExpireDate, r.GuestName, r.Score, r.Password}));
}

TEST_F(MemberHandlerTest, ValuesXml10CannotCarryAreReplacedAndTheFieldLogged) {
    // A password written as "88&#13;88" comes back with its CR.
    EXPECT_NE(Send("<M type=\"WriteMemberCard\"><a/><n>1</n><p>88&#13;88</p><e/><g/></M>")
                  .find("<ResultCode>200</ResultCode>"),
              std::string::npos);
    ASSERT_EQ(device.writes.size(), 1u);
    // Feeds back what the write delivered, so the CR must survive both parsing and rendering. XML
    // readers turn a bare CR into a line feed, so the answer can keep it only as a character
    // reference.
    device.password = device.writes[0].Data2;
    // Two characters that XML 1.0 forbids even as references. Each becomes one U+FFFD, while the
    // printable [31m after the second stays.
    device.guestName = "韩\x01梅\x1B[31m";
    device.cardNo = "1";
    std::string answer = Send("<M type=\"ReadMemberCard\"><a/><f>1</f></M>");
    ASSERT_FALSE(answer.empty());
    // Drops the zero byte that ends the message, which is no part of the XML.
    answer.pop_back();
    TRequest parsed(answer);
    ASSERT_NO_THROW(parsed.RequireWellFormed()) << answer;
    ASSERT_EQ(parsed.ChildTexts().size(), 8u);
    EXPECT_EQ(parsed.ChildTexts()[7], "88\r88");
    EXPECT_EQ(parsed.ChildTexts()[5], "韩\uFFFD梅\uFFFD[31m");
    std::string log = Log();
    EXPECT_NE(log.find("应答字段 GuestName 含有 XML 1.0 不能表示的字符，已替换为 U+FFFD"),
              std::string::npos)
        << log;
    // CR is allowed in XML 1.0, so the password was not replaced and must not be reported as if it
    // were.
    EXPECT_EQ(log.find("应答字段 Password"), std::string::npos);
}

// With a null device the handler still answers, with code 500. A failed write repeats the card
// number from the request, while a failed read has none to give.
TEST_F(MemberHandlerTest, AnEmptySlotFailsWritesAndReads) {
    TRequestServer without(Handlers(nullptr));
    without.Activate(0);
    EXPECT_EQ(Exchange(without.Port(), Write()),
              Answer({"", "500", "写卡失败", "A-1", "", "", "", ""}));
    EXPECT_EQ(Exchange(without.Port(), "<M type=\"ReadMemberCard\"><a/><f>1</f></M>"),
              Answer({"", "500", "读卡失败", "", "", "", "", ""}));
    without.Deactivate();
}

// The channel is an optional sixth child, read as a trimmed decimal number: " -5 " gives -5. When
// it is absent, not a number, in hex, or too large for 32 bits like 99999999999, the write still
// runs, with channel -1.
TEST_F(MemberHandlerTest, WritesPassTheChildrenAndTheChannel) {
    struct Case {
        std::string extra;
        int32_t channel;
    } cases[] = {{"", -1},
                 {"<ch>11</ch>", 11},
                 {"<ch>x</ch>", -1},
                 {"<ch> -5 </ch>", -5},
                 {"<ch>99999999999</ch>", -1},
                 {"<ch>0x10</ch>", -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(Send(Write(c.extra)), Answer({"", "200", "写卡成功", "A-1", "", "", "", ""}))
            << c.extra;
        ASSERT_FALSE(device.writes.empty());
        const RecordingMember::Write& w = device.writes.back();
        EXPECT_EQ(w.CardNo + "|" + w.Data2 + "|" + w.Data3 + "|" + w.Data4,
                  "A-1|8888|2027-12-31|韩梅梅");
        EXPECT_EQ(w.Channel, c.channel) << c.extra;
    }
    // A device that reports failure gives the same kind of answer as an empty slot: 500 with the
    // card number.
    device.result = false;
    EXPECT_EQ(Send(Write()), Answer({"", "500", "写卡失败", "A-1", "", "", "", ""}));
    std::string log = Log();
    EXPECT_NE(log.find("写卡成功,卡号为:A-1\r\n"), std::string::npos);
    EXPECT_NE(log.find("写卡失败,卡号为:A-1\r\n"), std::string::npos);
}

// Only the card number is cleaned: " 12-34 AB中" is answered and logged as 1234AB. The other values
// come back as the device gave them, apart from XML escaping. In a read the second child is the
// flag and the third the channel.
TEST_F(MemberHandlerTest, ReadsCleanTheCardNumberAndPassTheRestUnchanged) {
    device.cardNo = " 12-34 AB中";
    device.password = "p&w";
    device.expireDate = "2027-12-31";
    device.guestName = "A&B";
    device.score = "10";
    EXPECT_EQ(Send("<M type=\"ReadMemberCard\"><a/><f>1</f><ch>11</ch></M>"),
              Answer({"", "200", "读卡成功", "1234AB", "p&w", "2027-12-31", "A&B", "10"}));
    ASSERT_EQ(device.reads.size(), 1u);
    EXPECT_TRUE(device.reads[0].ReadFlag);
    EXPECT_EQ(device.reads[0].Channel, 11);
    EXPECT_TRUE(device.reads[0].outputsEmpty);
    EXPECT_NE(Log().find("读卡成功，卡号为：1234AB\r\n"), std::string::npos);

    // Only the number 1 sets the flag, with blanks around it allowed; other numbers clear it. Text
    // that is no number fails the whole request, as RequestsThatFailGetNoResponse shows.
    struct Case {
        const char* flag;
        bool readFlag;
    } flags[] = {{"0", false}, {"2", false}, {" 1 ", true}, {"-1", false}};
    for (const Case& c : flags) {
        Send(std::string("<M type=\"ReadMemberCard\"><a/><f>") + c.flag + "</f></M>");
        EXPECT_EQ(device.reads.back().ReadFlag, c.readFlag) << c.flag;
        EXPECT_EQ(device.reads.back().Channel, -1) << "two children: channel -1";
    }

    // The reads before this one returned p&w, so an empty element also shows that no value is
    // carried over from an earlier request.
    device.setPassword = false;
    std::string answer = Send("<M type=\"ReadMemberCard\"><a/><f>1</f></M>");
    EXPECT_NE(answer.find("<Password></Password></DoorResponse>"), std::string::npos)
        << "an unset password reads as empty";

    // The device still holds a card number and a name here, yet the failed answer carries no card
    // data.
    device.result = false;
    EXPECT_EQ(Send("<M type=\"ReadMemberCard\"><a/><f>1</f></M>"),
              Answer({"", "500", "读卡失败", "", "", "", "", ""}));
}

// A flag that is no number, missing children, a type in other letters or empty, and text that is
// not well-formed all end the same way: the connection closes without a byte, and the device is
// not called. A write needs at least five children, so four are too few.
TEST_F(MemberHandlerTest, RequestsThatFailGetNoResponse) {
    for (std::string request :
         {std::string("<M type=\"ReadMemberCard\"><a/><f>one</f></M>"),
          std::string("<M type=\"ReadMemberCard\"><a/></M>"),
          std::string("<M type=\"WriteMemberCard\"><a/><b/><c/><d/></M>"),
          Write("", "writemembercard"), Write("", ""), std::string("<M>"), std::string("")}) {
        TestClient client(server.Port());
        client.Send(request + std::string(1, '\0'));
        EXPECT_EQ(client.ReadAll(), "") << request;
    }
    EXPECT_TRUE(device.reads.empty());
    EXPECT_TRUE(device.writes.empty());
    EXPECT_EQ(Send(Write("", " WriteMemberCard\t")),
              Answer({"", "200", "写卡成功", "A-1", "", "", "", ""}))
        << "the type is trimmed";
    std::string log = Log();
    EXPECT_EQ(log.find("失败"), std::string::npos) << "failed requests log only their receipt";
}

// The log replaces the content of a write's third child by one mask, whatever comments, references
// or CDATA it is made of. Where the text breaks decides how much more is hidden. A fault after the
// password, such as &bad;, leaves the rest visible. A fault inside it, as in sec&ret, hides
// everything from the start of the content, because its end can't be found. A fault before it, as
// in 1&, hides everything from that point on.
TEST_F(MemberHandlerTest, TheCardPasswordNeverReachesTheLog) {
    struct Case {
        std::string request;
        std::string logged; // the request as the log must show it
        bool answered;
    } cases[] = {
        {Write(), Write().replace(Write().find("8888"), 4, "******"), true},
        {"<M type=\"WriteMemberCard\"><a/><n>1</n><p>s3<!--c-->cr&#101;t<![CDATA[!]]></p>"
         "<e>x</e><g>y</g></M>",
         "<M type=\"WriteMemberCard\"><a/><n>1</n><p>******</p><e>x</e><g>y</g></M>", true},
        {"<M type=\" WriteMemberCard \"><a/><n>1</n><p>secret</p><e/><g/>&bad;</M>",
         "<M type=\" WriteMemberCard \"><a/><n>1</n><p>******</p><e/><g/>&bad;</M>", false},
        {"<M type=\"WriteMemberCard\"><a/><n>1</n><p>secret</p>",
         "<M type=\"WriteMemberCard\"><a/><n>1</n><p>******</p>", false},
        {"<M type=\"WriteMemberCard\"><a/><n>1</n><p>sec&ret</p><e/><g/></M>",
         "<M type=\"WriteMemberCard\"><a/><n>1</n><p>******", false},
        {"<M type=\"WriteMemberCard\"><a/><n>1&</n><p>secret</p><e/><g/></M>",
         "<M type=\"WriteMemberCard\"><a/><n>1&******", false},
        // Not readable up to the root's start tag: whatever it says, only
        // what comes before the children (or a DTD's internal subset) is
        // shown.
        {"<M type=\"WriteMemberCard\" type=\"WriteMemberCard\"><a/><n>1</n><p>secret</p><e/>"
         "<g/></M>",
         "<M type=\"WriteMemberCard\" type=\"WriteMemberCard\">******", false},
        {"<M type=\"WriteMemberCard\" x=1><a/><n>1</n><p>secret</p><e/><g/></M>",
         "<M type=\"WriteMemberCard\" x=1>******", false},
        {"<!DOCTYPE M [<!ENTITY s \"secret\">]><M type=\"WriteMemberCard\"><a/><n>1</n>"
         "<p>&s;</p><e/><g/></M>",
         "<!DOCTYPE M ******", false},
        {"<!DOCTYPE M SYSTEM \"x.dtd\"><M type=\"WriteMemberCard\"><a/><n>1</n><p>secret</p>"
         "<e/><g/></M>",
         "<!DOCTYPE M SYSTEM \"x.dtd\"><M type=\"WriteMemberCard\">******", false},
        {"<?xml version=\"1.0\"?><!-- c --><M type=\"WriteMemberCard\" <a/><n>1</n><p>secret</p>",
         "<?xml version=\"1.0\"?><!-- c --><M type=\"WriteMemberCard\" ******", false},
        {"<M type=\"ReadMemberCard\" type=\"WriteMemberCard\"><a/><n>1</n><p>secret</p></M>",
         "<M type=\"ReadMemberCard\" type=\"WriteMemberCard\">******", false},
        {"<M type='WriteMemberCard'", "<M type='WriteMemberCard'", false},
        // Nothing secret: logged as it came.
        {"<M type=\"WriteMemberCard\"><a/><n>1</n><p/><e/><g/></M>",
         "<M type=\"WriteMemberCard\"><a/><n>1</n><p/><e/><g/></M>", true},
        {"<M type=\"ReadMemberCard\"><a/><f>0</f><ch>11</ch></M>",
         "<M type=\"ReadMemberCard\"><a/><f>0</f><ch>11</ch></M>", true},
    };
    for (const Case& c : cases) {
        std::string before = Log();
        TestClient client(server.Port());
        client.Send(c.request + std::string(1, '\0'));
        EXPECT_EQ(client.ReadAll().empty(), !c.answered) << c.request;
        // The log only grows, so what lies beyond its earlier length is the entry for this
        // request.
        std::string entry = Log().substr(before.size());
        // The 3 is the length of the line break and tab that stand before the request text.
        size_t request = entry.find("\r\n\t") + 3;
        // The first 20 characters of an entry are left out of the comparison.
        EXPECT_EQ(entry.substr(20, request - 20), "收到消息: \r\n\t") << c.request;
        EXPECT_EQ(entry.substr(request, entry.find("\r\n", request) - request), c.logged)
            << c.request;
        EXPECT_EQ(entry.find("secret"), std::string::npos) << c.request;
        EXPECT_EQ(entry.find("8888"), std::string::npos) << c.request;
    }
    // Four requests are answered, but one of them is a card read, which leaves three writes.
    ASSERT_EQ(device.writes.size(), 3u);
    EXPECT_EQ(device.writes[0].Data2, "8888") << "the device gets the password itself";
    EXPECT_EQ(device.writes[1].Data2, "s3cret!");
}

// Whatever the request's type and shape, the content of an element named
// Password stays out of the log; so does the third child of any request but
// a well-formed card read, whose third child is its channel.
TEST_F(MemberHandlerTest, APasswordElementIsHiddenWhereverItStands) {
    // Both beginnings leave the root open after two children, so what a case appends starts with
    // the third child. After write that child is hidden by its position; after read it is the
    // channel, so only the element name can hide something.
    const std::string write = "<M type=\"WriteMemberCard\"><a/><n>1</n>";
    const std::string read = "<M type=\"ReadMemberCard\"><a/><f>0</f>";
    struct Case {
        std::string request;
        std::string logged;
    } cases[] = {
        // The type in other letters: not run, still a write.
        {"<M type=\"writemembercard\"><a/><n>1</n><Password>secret</Password><e/><g/></M>",
         "<M type=\"writemembercard\"><a/><n>1</n><Password>******</Password><e/><g/></M>"},
        {"<M type=\"Other\"><a/><n>1</n><p>secret</p></M>",
         "<M type=\"Other\"><a/><n>1</n><p>******</p></M>"},
        {"<M><a/><n>1</n><p>secret</p></M>", "<M><a/><n>1</n><p>******</p></M>"},
        // Deeper than a child of the root.
        {write + "<p>8888</p><e>x<Password>secret</Password></e><g/></M>",
         write + "<p>******</p><e>x<Password>******</Password></e><g/></M>"},
        {"<M "
         "type=\"WriteMemberCard\"><a/><n>1<Password>secret</Password></n><p>8888</p><e/><g/></M>",
         "<M "
         "type=\"WriteMemberCard\"><a/><n>1<Password>******</Password></n><p>******</p><e/><g/></"
         "M>"},
        {read + "<x><y><z><password>secret</password></z></y></x></M>",
         read + "<x><y><z><password>******</password></z></y></x></M>"},
        // Any letter case, a namespace prefix, attributes, a '>' in one.
        {read + "<PASSWORD>secret</PASSWORD></M>", read + "<PASSWORD>******</PASSWORD></M>"},
        {read + "<m:Password xmlns:m=\"urn:x\">secret</m:Password></M>",
         read + "<m:Password xmlns:m=\"urn:x\">******</m:Password></M>"},
        {read + "<Password kind='pin' note=\"a>b\">secret</Password ></M>",
         read + "<Password kind='pin' note=\"a>b\">******</Password ></M>"},
        // What looks like its end inside it is no end.
        {read + "<Password><![CDATA[</Password>]]>secret</Password></M>",
         read + "<Password>******</Password></M>"},
        {read + "<Password>s<!--</Password>-->ecret</Password></M>",
         read + "<Password>******</Password></M>"},
        {read + "<Password><Password>a</Password>secret</Password></M>",
         read + "<Password>******</Password></M>"},
        // An empty one hides nothing, and what follows it is shown.
        {read + "<Password/><x>shown</x><Password>secret</Password></M>",
         read + "<Password/><x>shown</x><Password>******</Password></M>"},
        // Not well-formed: an element before the root, a missing end.
        {"<x/><M type=\"WriteMemberCard\"><a/><n>1</n><Password>secret</Password><e/><g/></M>",
         "<x/>******"},
        {"<x/>" + read + "<Password>secret</Password></M>", "<x/>******"},
        {read + "<Password>secret", read + "<Password>******"},
        {read + "<Password a=\"1\">secret</M>", read + "<Password a=\"1\">******"},
        {read + "<Password secret", read + "******"},
    };
    for (const Case& c : cases) {
        std::string before = Log();
        TestClient client(server.Port());
        client.Send(c.request + std::string(1, '\0'));
        // The answer doesn't matter here, but reading to the end of the connection makes sure the
        // request was handled before the log is read.
        client.ReadAll();
        std::string entry = Log().substr(before.size());
        // The request stands on the entry's second line, after its mark.
        size_t request = entry.find("\r\n\t") + 3;
        EXPECT_EQ(entry.substr(request, entry.find("\r\n", request) - request), c.logged)
            << c.request;
        EXPECT_EQ(entry.find("secret"), std::string::npos) << c.request;
        EXPECT_EQ(entry.find("8888"), std::string::npos) << c.request;
    }
    ASSERT_EQ(device.writes.size(), 2u) << "the two well-formed writes";
    EXPECT_EQ(device.writes[0].Data2, "8888") << "the device gets the password itself";
}

// The bytes of a Chinese character in UTF-8 all lie above the ASCII range, so none of them can
// pass as a letter or digit. Underscore, dash and white space go too, and an empty number stays
// empty.
TEST(CardNumber, KeepsOnlyAsciiLettersAndDigits) {
    EXPECT_EQ(CleanCardNo(" 12-34 AB"), "1234AB");
    EXPECT_EQ(CleanCardNo("中文z_9\t"), "z9");
    EXPECT_EQ(CleanCardNo(""), "");
}

// The type alone decides: a write without children still names its operation. Text that is no XML
// gives nullopt instead of an exception, so the question can be asked before RequireWellFormed.
TEST(MemberDeviceOperation, OnlyCardReadsAndWritesWaitForTheDevice) {
    struct Case {
        const char* request;
        std::optional<std::string> operation;
    } cases[] = {
        {R"(<MemberRequest type="WriteMemberCard"/>)", "WriteMemberCard"},
        {R"(<MemberRequest type="ReadMemberCard"><ReadFlag>1</ReadFlag></MemberRequest>)",
         "ReadMemberCard"},
        {R"(<MemberRequest type="IssueCard"/>)", std::nullopt},
        {"not xml", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TMemberMessageHandler::DeviceOperation(TRequest(c.request)), c.operation)
            << c.request;
}
