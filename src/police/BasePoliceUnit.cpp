#include "police/BasePoliceUnit.h"

#include "common/DateTime.h"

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
    xml += "<Guest><RoomNo>" + guest.RoomNo + "</RoomNo>";
    xml += "<EnterTime>" + guest.EnterTime + "</EnterTime>";
    xml += "<IdCardTypeID>11</IdCardTypeID>";
    xml += "<IdCardNo>" + guest.IdCardNo + "</IdCardNo>";
    xml += "<Name>" + guest.Name + "</Name>";
    xml += "<Nationality>" + guest.Nationality + "</Nationality>";
    xml += "<GenderID>" + guest.GenderID + "</GenderID>";
    xml += "<SalutationID>" + salutation + "</SalutationID>";
    xml += "<CountryCode>" + guest.CountryCode + "</CountryCode>";
    xml += "<ProvinceCode>" + guest.ProvinceCode + "</ProvinceCode>";
    xml += "<Address>" + guest.Address + "</Address>";
    xml += "<Birthday>" + guest.Birthday + "</Birthday></Guest>";
    return xml;
}

} // namespace tavrel
