/*
 * Holds the constant table that tells the door-lock, police and member kinds apart, and the
 * lookups into it by number, by name and for the current run. The rest of the program takes a row
 * and calls through its pointers. The lambdas read the global device pointers at the time of the
 * call, so the table itself can exist before any device does. ShowOptionDialog dereferences its
 * device unchecked, so HasDevice must have returned true first.
 */
#include "app/ui/InterfaceKindsUnit.h"

#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "member/BaseMemberUnit.h"
#include "member/MemberMessageHandlerUnit.h"
#include "member/ui/MemberTestFormUnit.h"
#include "police/BasePoliceUnit.h"
#include "police/PoliceMessageHandlerUnit.h"
#include "police/ui/PoliceTestBoxUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SysOptionUnit.h"
#include "transport/RequestServerUnit.h"

#include <algorithm>
#include <array>

namespace tavrel {
namespace {

// A device's own settings dialog is no card operation: it is not run under
// the device's lock, so requests go on being served meanwhile.
const std::array<TInterfaceKindRow, 3> Kinds{{
    {
        .Kind = DoorlockKind,
        .Name = "doorlock",
        .Title = "Tavrel门锁接口",
        .StartLine = "门锁接口监听服务器已经启动...",
        .PortNo = &TSysOption::DoorlockPortNo,
        .WebPortNo = &TSysOption::DoorlockWebPortNo,
        .MakeHandlers = []() -> TRequestServer::HandlerFactory {
            // Runs when the server is created, not when the table is built. SysOption is
            // dereferenced here and must be set by then, and the encoder and record manager should
            // already be bound, since the context is filled from the globals at this point.
            return HandlersSharing<TDoorlockMessageHandler>(TDoorlockContext{
                .option = *SysOption,
                .log = WriteLog,
                .encoder = Doorlock,
                .records = DoorlockRecordManager,
            });
        },
        .DeviceOperation = TDoorlockMessageHandler::DeviceOperation,
        .HasDevice = [] { return Doorlock != nullptr; },
        .ShowOptionDialog = [] { Doorlock->ShowOptionDialog(); },
        .ShowTestDialog = ShowDoorlockTestForm,
        .Status =
            [] {
                // The first member, the kind's name, stays empty here because CreateRequestServer
                // fills it from the row. The pointers are tested on every call, so a missing
                // device reads as absent, and a missing record manager gives no record figures
                // instead of a crash.
                return TKindStatus{{},
                                   Doorlock != nullptr,
                                   DoorlockRecordManager
                                       ? std::optional(DoorlockRecordManager->Status())
                                       : std::nullopt};
            },
    },
    {
        .Kind = PoliceKind,
        .Name = "police",
        .Title = "Tavrel公安接口",
        .StartLine = "公安接口监听服务器已经启动...",
        .PortNo = &TSysOption::PolicePortNo,
        .WebPortNo = &TSysOption::PoliceWebPortNo,
        .MakeHandlers = []() -> TRequestServer::HandlerFactory {
            // The context carries just a log and a reader: this kind needs neither the system
            // settings nor a record store.
            return HandlersSharing<TPoliceMessageHandler>(
                TPoliceContext{.log = WriteLog, .reader = Police});
        },
        .DeviceOperation = TPoliceMessageHandler::DeviceOperation,
        .HasDevice = [] { return Police != nullptr; },
        .ShowOptionDialog = [] { Police->ShowOptionDialog(); },
        .ShowTestDialog = ShowPoliceTestBox,
        .Status =
            [] {
                // Without record figures, the status line leaves out its part about waiting
                // records.
                return TKindStatus{{}, Police != nullptr, std::nullopt};
            },
    },
    {
        .Kind = MemberKind,
        .Name = "member",
        .Title = "Tavrel会员卡接口",
        .StartLine = "会员卡接口监听服务器已经启动...",
        .PortNo = &TSysOption::MemberPortNo,
        .WebPortNo = &TSysOption::MemberWebPortNo,
        .MakeHandlers = []() -> TRequestServer::HandlerFactory {
            // As with the other kinds, the device pointer is taken when the factory is made, so
            // Member has to be bound before that.
            return HandlersSharing<TMemberMessageHandler>(
                TMemberContext{.log = WriteLog, .device = Member});
        },
        .DeviceOperation = TMemberMessageHandler::DeviceOperation,
        .HasDevice = [] { return Member != nullptr; },
        .ShowOptionDialog = [] { Member->ShowOptionDialog(); },
        .ShowTestDialog = ShowMemberTestForm,
        .Status =
            [] {
                return TKindStatus{{}, Member != nullptr, std::nullopt};
            },
    },
}};

} // namespace

std::span<const TInterfaceKindRow> InterfaceKinds() {
    // The span refers to the static table and copies nothing, so it stays valid until the process
    // ends.
    return Kinds;
}

const TInterfaceKindRow* FindInterfaceKind(int32_t kind) {
    // The first match wins, so the Kind numbers must be unique. Zero, the value before a start
    // routine sets the kind, matches no row and gives null.
    auto row = std::find_if(Kinds.begin(), Kinds.end(),
                            [kind](const TInterfaceKindRow& r) { return r.Kind == kind; });
    // The iterator is turned into a plain pointer into the table; callers must test it for null
    // and never delete it.
    return row == Kinds.end() ? nullptr : &*row;
}

const TInterfaceKindRow* FindInterfaceKind(std::string_view name) {
    // Comparing with a string_view compares the characters, not the addresses, and is exact:
    // "member" finds its row, "Member" does not.
    auto row = std::find_if(Kinds.begin(), Kinds.end(),
                            [name](const TInterfaceKindRow& r) { return r.Name == name; });
    return row == Kinds.end() ? nullptr : &*row;
}

const TInterfaceKindRow* CurrentInterfaceKind() {
    // Looked up afresh on each call, so the result follows InterfaceKind and is null until that is
    // set.
    return FindInterfaceKind(InterfaceKind);
}

std::string KindTitle(int32_t kind) {
    const TInterfaceKindRow* row = FindInterfaceKind(kind);
    // An unknown number yields an empty title, so callers need no null check of their own.
    return row ? row->Title : "";
}

} // namespace tavrel
