#include "police/BasePoliceUnit.h"

#include "common/DateTime.h"
#include "common/StrUtils.h"

#include <charconv>

namespace tavrel {
namespace {

// GenderID plus one, as decimal text.
std::string SalutationOf(const std::string& genderId) {
    int value = 0;
    const char* end = genderId.data() + genderId.size();
    auto [ptr, ec] = std::from_chars(genderId.data(), end, value);
    if (genderId.empty() || ec != std::errc() || ptr != end)
        throw EConvertError("'" + genderId + "' 不是有效的整数");
    return std::to_string(static_cast<long long>(value) + 1);
}

} // namespace

std::string GuestToXml(const TGuest& guest) {
    std::string salutation = SalutationOf(guest.GenderID);
    std::string xml;
    xml.reserve(512);
    xml += "<Guest><RoomNo>" + XmlEscape(guest.RoomNo) + "</RoomNo>";
    xml += "<EnterTime>" + XmlEscape(guest.EnterTime) + "</EnterTime>";
    xml += "<IdCardTypeID>11</IdCardTypeID>";
    xml += "<IdCardNo>" + XmlEscape(guest.IdCardNo) + "</IdCardNo>";
    xml += "<Name>" + XmlEscape(guest.Name) + "</Name>";
    xml += "<Nationality>" + XmlEscape(guest.Nationality) + "</Nationality>";
    xml += "<GenderID>" + XmlEscape(guest.GenderID) + "</GenderID>";
    xml += "<SalutationID>" + salutation + "</SalutationID>";
    xml += "<CountryCode>" + XmlEscape(guest.CountryCode) + "</CountryCode>";
    xml += "<ProvinceCode>" + XmlEscape(guest.ProvinceCode) + "</ProvinceCode>";
    xml += "<Address>" + XmlEscape(guest.Address) + "</Address>";
    xml += "<Birthday>" + XmlEscape(guest.Birthday) + "</Birthday></Guest>";
    return xml;
}

} // namespace tavrel
