#pragma once

#include "driver/DriverHostUnit.h"
#include "member/BaseMemberUnit.h"

#include <functional>
#include <memory>

namespace tavrel {

// The member-card device of a driver module, run in its helper. A failure
// of any kind (the module's, a hang, a crash) is the operation's failure; the
// module's host logs why.
class TDriverMember : public TBaseMember {
public:
    // The Options command's dialog for the module's declared settings.
    using TOptionDialog = std::function<void(TDriverHost&)>;
    TDriverMember(std::unique_ptr<TDriverHost> host, TOptionDialog optionDialog);

    void ShowOptionDialog() override;
    void OpenPort() override;
    void ClosePort() override;
    void Beep() override;
    bool WriteCard(const std::string& CardNo, const std::string& Data2, const std::string& Data3,
                   const std::string& Data4, int32_t Channel) override;
    bool ReadCard(bool ReadFlag, std::string& CardNo, std::string& Password,
                  std::string& ExpireDate, std::string& GuestName, std::string& Score,
                  int32_t Channel) override;

    TDriverHost& Host() { return *host_; }

private:
    std::unique_ptr<TDriverHost> host_;
    TOptionDialog optionDialog_;
};

} // namespace tavrel
