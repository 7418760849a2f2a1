#include "common/DateTime.h"
#include "police/BasePoliceUnit.h"
#include "transport/request/RequestXmlUnit.h"

#include <gtest/gtest.h>

using namespace tavrel;

TEST(Guest, RendersTheFragmentInItsFixedOrder) {
    TGuest guest;
    guest.RoomNo = "";
    guest.IdCardTypeID = "99"; // ignored: the document is always the ID card
    guest.SalutationID = "7";  // ignored: derived from the gender
    guest.IdCardNo = "11010119800101001X";
    guest.Name = "张三";
    guest.Nationality = "汉";
    guest.GenderID = "0";
    guest.CountryCode = ChinaCountryCode;
    guest.Address = "A&B <路>";
    guest.Birthday = "19800101";
    // The whole text is compared, so unset fields such as EnterTime must still appear as empty
    // elements.
    EXPECT_EQ(
        GuestToXml(guest),
        "<Guest><RoomNo></RoomNo><EnterTime></EnterTime><IdCardTypeID>11</IdCardTypeID>"
        "<IdCardNo>11010119800101001X</IdCardNo><Name>张三</Name><Nationality>汉</Nationality>"
        "<GenderID>0</GenderID><SalutationID>1</SalutationID><CountryCode>cn.chn</CountryCode>"
        "<ProvinceCode></ProvinceCode><Address>A&amp;B &lt;路&gt;</Address>"
        "<Birthday>19800101</Birthday></Guest>");
    guest.GenderID = "1";
    EXPECT_NE(GuestToXml(guest).find("<GenderID>1</GenderID><SalutationID>2</SalutationID>"),
              std::string::npos);
}

TEST(Guest, EveryFieldReadsBackFromTheFragmentAsItself) {
    TGuest guest;
    guest.RoomNo = "<1>";
    guest.EnterTime = "a&b";
    // Looks escaped already: unless its ampersand is escaped again, it reads back as "<".
    guest.IdCardNo = "&lt;";
    guest.Name = "O'Brien & <Co>";
    guest.Nationality = "汉";
    guest.GenderID = "1";
    guest.CountryCode = ">";
    guest.ProvinceCode = "]]>";
    guest.Address = "北京市 \"1\" 号 &";
    guest.Birthday = "<![CDATA[x]]>";
    TRequest parsed(GuestToXml(guest));
    ASSERT_NO_THROW(parsed.RequireWellFormed());
    // The texts come in document order; "11" and "2" stand where the type and the derived
    // salutation go.
    EXPECT_EQ(
        parsed.ChildTexts(),
        (std::vector<std::string>{guest.RoomNo, guest.EnterTime, "11", guest.IdCardNo, guest.Name,
                                  guest.Nationality, guest.GenderID, "2", guest.CountryCode,
                                  guest.ProvinceCode, guest.Address, guest.Birthday}));
}

TEST(Guest, AGenderThatIsNoNumberIsAConversionError) {
    TGuest guest;
    // Blanks and hex prefixes are refused too.
    for (const char* gender : {"", "x", "1 ", "0x1"}) {
        guest.GenderID = gender;
        EXPECT_THROW(GuestToXml(guest), EConvertError) << '"' << gender << '"';
    }
}
