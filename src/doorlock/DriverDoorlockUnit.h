#pragma once

#include "doorlock/BaseDoorlockUnit.h"
#include "driver/DriverHostUnit.h"

#include <functional>
#include <memory>

namespace tavrel {

// The encoder of a driver module, run in its helper. A failure of any kind
// (the module's, a hang, a crash) is the operation's failure; the module's
// host logs why.
class TDriverDoorlock : public TBaseDoorlock {
public:
    // The Options command's dialog for the module's declared settings.
    using TOptionDialog = std::function<void(TDriverHost&)>;
    TDriverDoorlock(std::unique_ptr<TDriverHost> host, TOptionDialog optionDialog);

    void ShowOptionDialog() override;
    void OpenPort() override;
    void Beep() override;
    void ClosePort() override;
    bool WriteCard(const std::string& RegisterId, const std::string& RoomBuildingCode,
                   const std::string& RoomFloorCode, const std::string& RoomNo,
                   const std::string& GuestName, TDateTime StartTime, TDateTime StartTime2,
                   TDateTime EndTime, TDateTime EndTime2, bool IsCopy, int64_t& CardNo) override;
    bool ReadCard(int64_t& CardNo) override;
    bool EraseCard() override;

    TDriverHost& Host() { return *host_; }

private:
    std::unique_ptr<TDriverHost> host_;
    TOptionDialog optionDialog_;
};

} // namespace tavrel
