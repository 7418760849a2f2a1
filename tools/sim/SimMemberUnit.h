#pragma once

#include "member/BaseMemberUnit.h"

#include <functional>
#include <optional>
#include <string>

namespace tavrel {

// A simulated member-card device, for tests, demos and integrators without
// the hardware. It keeps the last card written in this run and reads it back:
// CardNo as written, Password = Data2, ExpireDate = Data3, GuestName = Data4,
// Score "0". member-sim.ini in the folder ([Device] Fail=1) makes both card
// operations fail; both append a line to member-sim.txt.
class TSimMember : public TBaseMember {
public:
    using TOptionDialog = std::function<void(const TSimMember&)>;
    TSimMember(std::string folder, TOptionDialog optionDialog);

    void ShowOptionDialog() override;
    void OpenPort() override {}
    void ClosePort() override {}
    void Beep() override {}
    bool WriteCard(const std::string& CardNo, const std::string& Data2, const std::string& Data3,
                   const std::string& Data4, int32_t Channel) override;
    bool ReadCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                  std::string& ExpireDate, std::string& GuestName, std::string& Score,
                  int32_t Channel) override;

    std::string SettingsFile() const { return folder_ + "member-sim.ini"; }
    std::string JournalFile() const { return folder_ + "member-sim.txt"; }

private:
    struct TCard {
        std::string CardNo, Data2, Data3, Data4;
    };

    std::string folder_;
    TOptionDialog optionDialog_;
    std::optional<TCard> card_;
};

} // namespace tavrel
