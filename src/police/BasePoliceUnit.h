#pragma once

#include "common/ExclusiveDevice.h"
#include "common/LogSink.h"

#include <memory>
#include <string>

namespace tavrel {

// The identity data of one guest, as read from a national ID card.
class TGuest {
public:
    std::string RoomNo;
    std::string EnterTime;
    std::string IdCardTypeID;
    std::string IdCardNo;
    std::string Name;
    std::string Nationality;
    std::string GenderID;
    std::string SalutationID;
    std::string CountryCode;
    std::string ProvinceCode;
    std::string Address;
    std::string Birthday;
};

// The code under which the PMS knows China; every record read from a card
// carries it.
inline constexpr const char* ChinaCountryCode = "cn.chn";

// The guest XML fragment, each value escaped (see XmlEscape) so that the
// PMS's XML reader reads back what the card holds. Throws
// EConvertError when GenderID is not a whole number. `log` gets a line for
// each value whose characters had to be replaced.
std::string GuestToXml(const TGuest& guest, const TLogSink& log = {});

// The ID-card reader behind the police interface. Callers run each read
// through Exclusive: a driver takes no lock of its own.
class TBasePolice : public TExclusiveDevice<TBasePolice> {
public:
    virtual ~TBasePolice() = default;
    virtual void ShowOptionDialog() {}
    // One card read; no guest when nothing was read. The caller owns the record.
    virtual std::unique_ptr<TGuest> ReadCard() { return nullptr; }
};

// The police interface's device: it refers to the reader, it does not own it.
// Filled before the request server starts and only read afterwards.
inline TBasePolice* Police = nullptr;

} // namespace tavrel
