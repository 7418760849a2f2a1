/*
 * Renders a guest record as the Guest XML fragment, with a salutation number computed from the
 * gender.
 */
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
    // The whole text must be a number: "1x" stops before the end and throws, as do an empty text
    // and one beyond the int range.
    if (genderId.empty() || ec != std::errc() || ptr != end)
        throw EConvertError("'" + genderId + "' 不是有效的整数");
    // Widened before adding, so 2147483647 gives "2147483648" without overflow; "0" gives "1".
    return std::to_string(static_cast<long long>(value) + 1);
}

} // namespace

std::string GuestToXml(const TGuest& guest, const TLogSink& log) {
    // Computed first, so a bad GenderID throws before any XML is built.
    std::string salutation = SalutationOf(guest.GenderID);
    TXmlElements guestXml;
    guestXml.Xml.reserve(512);
    guestXml.Xml += "<Guest>";
    guestXml.Add("RoomNo", guest.RoomNo);
    guestXml.Add("EnterTime", guest.EnterTime);
    guestXml.Add("IdCardTypeID", "11");
    guestXml.Add("IdCardNo", guest.IdCardNo);
    guestXml.Add("Name", guest.Name);
    guestXml.Add("Nationality", guest.Nationality);
    guestXml.Add("GenderID", guest.GenderID);
    guestXml.Add("SalutationID", salutation);
    guestXml.Add("CountryCode", guest.CountryCode);
    guestXml.Add("ProvinceCode", guest.ProvinceCode);
    guestXml.Add("Address", guest.Address);
    guestXml.Add("Birthday", guest.Birthday);
    guestXml.Xml += "</Guest>";
    return guestXml.Take(log);
}

} // namespace tavrel
