/*
 * Describes the police, door-lock and member-card interfaces as rows of one constant table, and
 * looks rows up by number, by name or by the current InterfaceKind. The row functions are plain
 * functions or lambdas without captures, so they fit the function pointers of TInterfaceKindRow
 * and work through the program's globals: the settings and the device slots Police, Doorlock and
 * Member. The settings must therefore be set before MakeDevice runs, and MakeDevice comes before
 * MakeHandlers, which builds the handlers' context from the slot. The owner that MakeDevice
 * returns has to stay alive while the slot is in use.
 */
#include "app/InterfaceKindTableUnit.h"

#include "app/InterfaceUnit.h"
#include "app/StartUpUnit.h"
#include "doorlock/BaseDoorlockUnit.h"
#include "doorlock/DoorlockMessageHandlerUnit.h"
#include "doorlock/DoorlockRecordManagerUnit.h"
#include "driver/DriverWireUnit.h"
#include "member/BaseMemberUnit.h"
#include "member/MemberMessageHandlerUnit.h"
#include "police/BasePoliceUnit.h"
#include "police/CVR100PoliceUnit.h"
#include "police/OptionUnit.h"
#include "police/PoliceMessageHandlerUnit.h"
#include "settings/LogFileUnit.h"
#include "settings/SettingKeyUnit.h"
#include "settings/SysOptionUnit.h"
#include "transport/RequestServerUnit.h"

#include <algorithm>
#include <array>

namespace tavrel {
namespace {

// Owns a kind's device for the run of the start routine, with the kind's slot
// referring to it.
template <class Device> class TOwnedDevice : public TKindDevice {
public:
    explicit TOwnedDevice(std::unique_ptr<Device> device) : device_(std::move(device)) {}

private:
    // Freed with this object; callers hold it as a TKindDevice, whose virtual destructor makes the
    // deletion reach this member.
    std::unique_ptr<Device> device_;
};

// Fills `slot` only with a device, so that nothing made leaves it as it was.
template <class Base, class Device>
std::unique_ptr<TKindDevice> Installed(std::unique_ptr<Device> device, Base*& slot) {
    if (!device)
        return nullptr;
    // Taken before the move below, after which `device` is null. The address stays good, because
    // moving a unique_ptr leaves the object where it is. Base and Device are deduced separately,
    // so the slot may point to a base class of the device.
    slot = device.get();
    return std::make_unique<TOwnedDevice<Device>>(std::move(device));
}

// A device's own settings dialog is no card operation: it is not run under
// the device's lock, so requests go on being served meanwhile.
const std::array<TInterfaceKindRow, 3> Kinds{{
    {
        .Kind = PoliceKind,
        .Name = "police",
        .Label = "police",
        .Title = "Tavrel公安接口",
        .StartLine = "公安接口监听服务器已经启动...",
        .PortNo = &TSysOption::PolicePortNo,
        .WebPortNo = &TSysOption::PoliceWebPortNo,
        .Program = "tavrel-interface",
        .Driver = std::nullopt,
        // The reader's helper lies beside the program, which keeps its own
        // files in the data folder.
        .MakeDevice =
            [](const TKindDeviceSetup& setup) {
                // Joined to the helper's name as it stands, so the trailing separator matters:
                // "/opt/desk/" gives "/opt/desk/tavrel-reader-host", while "/opt/desk" would give
                // "/opt/desktavrel-reader-host".
                const std::string& code = setup.Driver.CodeFolder;
                return Installed(std::make_unique<TCVR100Police>(
                                     setup.Driver.DataFolder, *PoliceOption, WriteLog,
                                     setup.ReaderOptionDialog, code + "tavrel-reader-host", code),
                                 Police);
            },
        .Prepare = nullptr,
        .MakeHandlers = []() -> TRequestServer::HandlerFactory {
            return HandlersSharing<TPoliceMessageHandler>(
                TPoliceContext{.log = WriteLog, .reader = Police});
        },
        .DeviceOperation = TPoliceMessageHandler::DeviceOperation,
        .HasDevice = [] { return Police != nullptr; },
        .ShowOptionDialog = [] { Police->ShowOptionDialog(); },
        .Status =
            [] {
                // The kind's name stays empty here and is filled in by the caller that needs it
                // (CreateRequestServer). Looking at the slot alone is what keeps this from waiting
                // for the reader; the last value is empty because this kind keeps no records.
                return TKindStatus{{}, Police != nullptr, std::nullopt};
            },
    },
    // Without a module configured, a driver kind's slot stays empty: every
    // card request is answered with a failure, and the log says what to set.
    {
        .Kind = DoorlockKind,
        .Name = "doorlock",
        .Label = "door-lock",
        .Title = "Tavrel门锁接口",
        .StartLine = "门锁接口监听服务器已经启动...",
        .PortNo = &TSysOption::DoorlockPortNo,
        .WebPortNo = &TSysOption::DoorlockWebPortNo,
        .Program = "tavrel-doorlock-sim",
        .Driver =
            TKindDriver{
                .ModuleKind = DriverEncoderKind,
                .DeviceWord = "encoder",
                .Library = &TSysOption::DoorlockDriverLibrary,
                .TimeoutSeconds = &TSysOption::DoorlockOperationTimeoutSeconds,
                .MemoryLimitMB = &TSysOption::DoorlockDriverMemoryLimitMB,
                .DriverSection = "DoorlockDriver",
            },
        .MakeDevice =
            [](const TKindDeviceSetup& setup) {
                // Without a module the maker returns null, and Installed then leaves Doorlock
                // untouched and returns null as well.
                return Installed(MakeDoorlockDevice(*SysOption, WriteLog, setup.Driver), Doorlock);
            },
        .Prepare = OpenDoorlockDatabase,
        .MakeHandlers = []() -> TRequestServer::HandlerFactory {
            // The context refers to the settings and the record manager that TStartUp set up, so
            // this must run after TStartUp is made and the handlers must be gone before it is
            // destroyed.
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
        .Status =
            [] {
                // The record manager exists in every kind once TStartUp has run, but only this row
                // reports it. The explicit std::optional gives both branches of the choice one
                // type, and a null manager yields no record figures.
                return TKindStatus{{},
                                   Doorlock != nullptr,
                                   DoorlockRecordManager
                                       ? std::optional(DoorlockRecordManager->Status())
                                       : std::nullopt};
            },
    },
    {
        .Kind = MemberKind,
        .Name = "member",
        .Label = "member-card",
        .Title = "Tavrel会员卡接口",
        .StartLine = "会员卡接口监听服务器已经启动...",
        .PortNo = &TSysOption::MemberPortNo,
        .WebPortNo = &TSysOption::MemberWebPortNo,
        .Program = "tavrel-member-sim",
        .Driver =
            TKindDriver{
                .ModuleKind = DriverMemberKind,
                .DeviceWord = "member-card",
                .Library = &TSysOption::MemberDriverLibrary,
                .TimeoutSeconds = &TSysOption::MemberOperationTimeoutSeconds,
                .MemoryLimitMB = &TSysOption::MemberDriverMemoryLimitMB,
                .DriverSection = "MemberDriver",
            },
        .MakeDevice =
            [](const TKindDeviceSetup& setup) {
                return Installed(MakeMemberDevice(*SysOption, WriteLog, setup.Driver), Member);
            },
        .Prepare = nullptr,
        .MakeHandlers = []() -> TRequestServer::HandlerFactory {
            return HandlersSharing<TMemberMessageHandler>(
                TMemberContext{.log = WriteLog, .device = Member});
        },
        .DeviceOperation = TMemberMessageHandler::DeviceOperation,
        .HasDevice = [] { return Member != nullptr; },
        .ShowOptionDialog = [] { Member->ShowOptionDialog(); },
        .Status =
            [] {
                return TKindStatus{{}, Member != nullptr, std::nullopt};
            },
    },
}};

} // namespace

// The span refers to the static table, so it and the row pointers returned below stay valid until
// the program ends.
std::span<const TInterfaceKindRow> InterfaceKinds() {
    return Kinds;
}

const TInterfaceKindRow& DefaultInterfaceKind() {
    // The default is decided by position, not by number: police stands first although its number
    // is 2. Putting another row first would change the kind that runs without --kind.
    return Kinds.front();
}

const TInterfaceKindRow* FindInterfaceKind(int32_t kind) {
    // A linear search that stops at the first match, so each row needs a number of its own.
    auto row = std::find_if(Kinds.begin(), Kinds.end(),
                            [kind](const TInterfaceKindRow& r) { return r.Kind == kind; });
    return row == Kinds.end() ? nullptr : &*row;
}

const TInterfaceKindRow* FindInterfaceKind(std::string_view name) {
    // Comparing with a string_view compares the characters, not the addresses, and respects case:
    // "police" finds its row, "Police" gives null.
    auto row = std::find_if(Kinds.begin(), Kinds.end(),
                            [name](const TInterfaceKindRow& r) { return r.Name == name; });
    return row == Kinds.end() ? nullptr : &*row;
}

const TInterfaceKindRow* CurrentInterfaceKind() {
    // InterfaceKind is 0 until a start routine sets it, and no row has that number, so the result
    // is null until then.
    return FindInterfaceKind(InterfaceKind);
}

std::string KindTitle(int32_t kind) {
    const TInterfaceKindRow* row = FindInterfaceKind(kind);
    return row ? row->Title : "";
}

std::string_view PortKey(const TInterfaceKindRow& kind) {
    // The row holds a pointer to the settings field, and the key table is searched for the entry
    // of that same field. The key's spelling thus stands in the key table alone, and a port field
    // used in a row needs an entry there.
    return KeyOf(TSysOption::Keys(), kind.PortNo).key;
}

std::string_view WebPortKey(const TInterfaceKindRow& kind) {
    return KeyOf(TSysOption::Keys(), kind.WebPortNo).key;
}

std::string_view DriverOptionSection(const TKindDriver& driver) {
    // Not the same as DriverSection: for the door-lock kind this is the section holding
    // DriverLibrary, while DriverSection names "DoorlockDriver", where the module's own declared
    // settings are kept.
    return KeyOf(TSysOption::Keys(), driver.Library).section;
}

} // namespace tavrel
