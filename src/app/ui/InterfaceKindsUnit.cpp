#include "app/ui/InterfaceKindsUnit.h"

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "member/BaseMemberUnit.h"
#include "member/MemberMessageHandlerUnit.h"
#include "member/ui/MemberTestFormUnit.h"
#include "police/BasePoliceUnit.h"
#include "police/PoliceMessageHandlerUnit.h"
#include "police/ui/PoliceTestBoxUnit.h"
#include "settings/SysOptionUnit.h"

#include <algorithm>
#include <array>

namespace tavrel {
namespace {

template <typename Handler> std::unique_ptr<TMessageHandler> Create(TLogView& logView) {
    return std::make_unique<Handler>(&logView);
}

// A device's own settings dialog is no card operation: it is not run under
// the device's lock, so requests go on being served meanwhile.
const std::array<TInterfaceKindRow, 3> Kinds{{
    {DoorlockKind, "Tavrel门锁接口", "门锁接口监听服务器已经启动...", &TSysOption::DoorlockPortNo,
     Create<TDoorlockMessageHandler>, TDoorlockMessageHandler::DeviceOperation,
     [] { return Doorlock != nullptr; }, [] { Doorlock->ShowOptionDialog(); },
     ShowDoorlockTestForm},
    {PoliceKind, "Tavrel公安接口", "公安接口监听服务器已经启动...", &TSysOption::PolicePortNo,
     Create<TPoliceMessageHandler>, TPoliceMessageHandler::DeviceOperation,
     [] { return Police != nullptr; }, [] { Police->ShowOptionDialog(); }, ShowPoliceTestBox},
    {MemberKind, "Tavrel会员卡接口", "会员卡接口监听服务器已经启动...", &TSysOption::MemberPortNo,
     Create<TMemberMessageHandler>, TMemberMessageHandler::DeviceOperation,
     [] { return Member != nullptr; }, [] { Member->ShowOptionDialog(); }, ShowMemberTestForm},
}};

} // namespace

std::span<const TInterfaceKindRow> InterfaceKinds() {
    return Kinds;
}

const TInterfaceKindRow* FindInterfaceKind(int32_t kind) {
    auto row = std::find_if(Kinds.begin(), Kinds.end(),
                            [kind](const TInterfaceKindRow& r) { return r.Kind == kind; });
    return row == Kinds.end() ? nullptr : &*row;
}

const TInterfaceKindRow* CurrentInterfaceKind() {
    return FindInterfaceKind(InterfaceKind);
}

std::string KindTitle(int32_t kind) {
    const TInterfaceKindRow* row = FindInterfaceKind(kind);
    return row ? row->Title : "";
}

} // namespace tavrel
