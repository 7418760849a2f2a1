#pragma once

#include "common/ExclusiveDevice.h"

#include <cstdint>
#include <string>

namespace tavrel {

// A hotel member-card device. The system carries no driver of its own: a
// driver is a class derived from this one. WriteCard and ReadCard must work
// whether or not OpenPort was called: a driver opens its port as it needs.
class TBaseMember : public TExclusiveDevice<TBaseMember> {
public:
    virtual ~TBaseMember() = default;

    virtual void ShowOptionDialog() = 0;
    virtual void OpenPort() = 0;
    virtual void ClosePort() = 0;
    virtual void Beep() = 0;
    virtual bool WriteCard(const std::string& CardNo, const std::string& Data2,
                           const std::string& Data3, const std::string& Data4, int32_t Channel) = 0;
    // The five outputs are empty on entry; what the driver leaves unset reads
    // as empty.
    virtual bool ReadCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                          std::string& ExpireDate, std::string& GuestName, std::string& Score,
                          int32_t Channel) = 0;
};

// The member-card interface's device: it refers to the device, it does not
// own it. Filled before the request server starts and only read afterwards.
inline TBaseMember* Member = nullptr;

// The channels the system itself uses.
inline constexpr int32_t HotelMemberChannel = -1;
inline constexpr int32_t AllianceChannel = 11;

} // namespace tavrel
