#pragma once

#include "doorlock/DriverDoorlockUnit.h"
#include "member/DriverMemberUnit.h"
#include "support/TempDir.h"

#include <functional>
#include <string>
#include <vector>

namespace tavrel::test {

// The recording module's own folder, made before the device that hands it to
// the module.
struct RecordingFolder {
    TempDir dir_;
};

// An encoder that records what the system asks of it and answers as the test
// says, through the path a real driver takes: a driver module (the recording
// module) run in the driver helper, in a folder of its own. What the lists
// hold is what reached the module.
class RecordingDoorlock : private RecordingFolder, public TDriverDoorlock {
public:
    struct Write {
        std::string RegisterId, RoomBuildingCode, RoomFloorCode, RoomNo, GuestName;
        TDateTime StartTime, StartTime2, EndTime, EndTime2;
        bool IsCopy;
    };
    std::vector<Write> writes;
    int reads = 0, erases = 0, opens = 0, beeps = 0, closes = 0, options = 0;
    bool result = true;
    int64_t cardNo = 0; // handed back by WriteCard and ReadCard when not 0
    // Runs in-process while the device holds a write.
    std::function<void()> duringWrite;

    RecordingDoorlock();

    void OpenPort() override;
    void Beep() override;
    void ClosePort() override;
    bool WriteCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartTime, TDateTime StartTime2,
                   TDateTime EndTime, TDateTime EndTime2, bool IsCopy, int64_t& CardNo) override;
    bool ReadCard(int64_t& CardNo) override;
    bool EraseCard() override;

private:
    // Hands the module the answers, runs the call, reads back the journal.
    template <typename Call> auto Run(Call&& call);
};

// A member-card device that records and answers the same way.
class RecordingMember : private RecordingFolder, public TDriverMember {
public:
    struct Write {
        std::string CardNo, Data2, Data3, Data4;
        int32_t Channel;
    };
    struct Read {
        bool ReadFlag;
        int32_t Channel;
        bool outputsEmpty;
    };
    std::vector<Write> writes;
    std::vector<Read> reads;
    int opens = 0, closes = 0, beeps = 0, options = 0;
    bool result = true;
    // What ReadCard hands back; Password stays unset when `setPassword` is off.
    std::string cardNo, password, expireDate, guestName, score;
    bool setPassword = true;

    RecordingMember();

    void OpenPort() override;
    void ClosePort() override;
    void Beep() override;
    bool WriteCard(const std::string& CardNo, const std::string& Data2, const std::string& Data3,
                   const std::string& Data4, int32_t Channel) override;
    bool ReadCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                  std::string& ExpireDate, std::string& GuestName, std::string& Score,
                  int32_t Channel) override;

private:
    template <typename Call> auto Run(Call&& call);
};

} // namespace tavrel::test
