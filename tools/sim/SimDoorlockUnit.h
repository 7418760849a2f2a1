#pragma once

#include "doorlock/BaseDoorlockUnit.h"

#include <functional>
#include <string>

namespace tavrel {

// A simulated lock card encoder, for tests, demos and integrators without the
// hardware. Cards are numbered 1, 2, 3, ... in the order of writes of one run;
// the last card written stays on the encoder until it is erased.
// doorlock-sim.ini in the folder ([Encoder] Fail=1) makes every card
// operation fail; every card operation appends a line to doorlock-sim.txt.
class TSimDoorlock : public TBaseDoorlock {
public:
    using TOptionDialog = std::function<void(const TSimDoorlock&)>;
    TSimDoorlock(std::string folder, TOptionDialog optionDialog);

    void ShowOptionDialog() override;
    void OpenPort() override {}
    void Beep() override {}
    void ClosePort() override {}
    bool WriteCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartTime, TDateTime StartTime2,
                   TDateTime EndTime, TDateTime EndTime2, bool IsCopy, int64_t& CardNo) override;
    bool ReadCard(int64_t& CardNo) override;
    bool EraseCard() override;

    std::string SettingsFile() const { return folder_ + "doorlock-sim.ini"; }
    std::string JournalFile() const { return folder_ + "doorlock-sim.txt"; }

private:
    bool Failing() const;

    std::string folder_;
    TOptionDialog optionDialog_;
    int64_t nextCard_ = 1;
    int64_t cardOnEncoder_ = 0;
};

} // namespace tavrel
