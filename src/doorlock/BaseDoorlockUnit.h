#pragma once

#include "common/DateTime.h"
#include "common/ExclusiveDevice.h"

#include <cstdint>
#include <string>

namespace tavrel {

// A lock card encoder. The system carries no driver of its own: a driver is a
// class derived from this one. WriteCard, ReadCard and EraseCard must work
// whether or not OpenPort was called: a driver opens its port as it needs.
class TBaseDoorlock : public TExclusiveDevice<TBaseDoorlock> {
public:
    virtual ~TBaseDoorlock() = default;

    virtual void ShowOptionDialog() = 0;
    virtual void OpenPort() = 0;
    virtual void Beep() = 0;
    virtual void ClosePort() = 0;
    // CardNo holds 0 on entry; a driver puts the number of the card it wrote
    // there, also when it reports failure.
    virtual bool WriteCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                           const std::string& RoomFloorCode, const std::string& RoomNo,
                           const std::string& GuestName, TDateTime StartTime, TDateTime StartTime2,
                           TDateTime EndTime, TDateTime EndTime2, bool IsCopy, int64_t& CardNo) = 0;
    virtual bool ReadCard(int64_t& CardNo) = 0;
    virtual bool EraseCard() = 0;
};

// The door-lock interface's device: it refers to the encoder, it does not own
// it. Filled before the request server starts and only read afterwards.
inline TBaseDoorlock* Doorlock = nullptr;

} // namespace tavrel
