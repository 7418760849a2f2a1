#pragma once

#include "app/DriverDevicesUnit.h"
#include "transport/request/StatusRequestUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavrel {

class TMessageHandler;
class TRequest;
class TSysOption;

inline constexpr int32_t DoorlockKind = 1;
inline constexpr int32_t PoliceKind = 2;
inline constexpr int32_t MemberKind = 3;

// A kind whose device is a driver module run in the driver helper: which
// module it asks for and the settings that choose and bound it.
struct TKindDriver {
    // The module kind the helper checks (DriverEncoderKind, DriverMemberKind).
    int ModuleKind;
    // What `tavrel-admin check` calls the module's device ("no encoder
    // driver module configured").
    const char* DeviceWord;
    // The system settings' fields naming the module and bounding its calls;
    // their section is the key table's.
    std::string TSysOption::*Library;
    int32_t TSysOption::*TimeoutSeconds;
    int32_t TSysOption::*MemoryLimitMB;
    // The section of Option.ini that holds the settings the module declares.
    const char* DriverSection;
};

// What a program hands a kind to make its device with: the folders and the
// dialogs the windows supply.
struct TKindDeviceSetup {
    // The folders, the module's settings dialog and a module to use whatever
    // the settings say (for a driver kind).
    TDriverDeviceSetup Driver;
    // The reader's settings dialog (for the police kind).
    std::function<void()> ReaderOptionDialog;
};

// A kind's device, owned for the run of its start routine.
class TKindDevice {
public:
    virtual ~TKindDevice() = default;
};

// One interface kind. Everything the program and its tools do differently
// from one kind to another, windows apart, is a field of its row, so the rest
// of the system reads the row and never asks which kind runs. The windows add
// the kind's test dialog beside it (app/ui/InterfaceKindsUnit).
struct TInterfaceKindRow {
    // The value of InterfaceKind while this kind runs.
    int32_t Kind;
    // The kind's name on the command line (--kind), of its folder under src/
    // and of its lock file in the data folder.
    const char* Name;
    // The kind in the admin tool's English lines ("door-lock port 8886").
    const char* Label;
    // The application title and the main window's caption.
    const char* Title;
    // The line the log view shows when the kind's server starts.
    const char* StartLine;
    // The listening port's field in the system settings; its key and
    // default are the key table's (PortKey).
    int32_t TSysOption::*PortNo;
    // The port field of the kind's web door (WebSocket and HTTP), 0: none.
    int32_t TSysOption::*WebPortNo;
    // The program beside which `tavrel-admin check` takes the kind to be
    // installed.
    const char* Program;
    // The kind's driver module, for a kind whose device is one.
    std::optional<TKindDriver> Driver;
    // Makes the kind's device from the settings and fills the kind's slot
    // with it; none (the slot left as it was) when there is none to make.
    std::unique_ptr<TKindDevice> (*MakeDevice)(const TKindDeviceSetup& setup);
    // What the start routine does before the window opens, or none.
    void (*Prepare)();
    // Makes the kind's context (its settings, the log, its device, its
    // record store) from what the program set up, and the factory of its
    // request handlers, one for each connection, that share it.
    std::function<std::unique_ptr<TMessageHandler>()> (*MakeHandlers)();
    // What a request asks of the kind's device (the operation's name, for
    // the log), or none when it needs no device: such a request never waits
    // behind the device.
    std::optional<std::string> (*DeviceOperation)(const TRequest& request);
    // Whether the kind's device slot refers to a device. The Options and Test
    // commands do nothing while it does not.
    bool (*HasDevice)();
    // The Options command once the password was given: the device's own
    // settings dialog.
    void (*ShowOptionDialog)();
    // What the kind adds to the server's figures for the status request and
    // the status bar: its device and its records (the name is the row's).
    // Never waits for the device.
    TKindStatus (*Status)();
};

// Every kind the system knows, the default kind (the one a program runs
// without --kind, the one `tavrel-admin check` looks at in a folder being
// prepared) first, then by number.
std::span<const TInterfaceKindRow> InterfaceKinds();
// The default kind's row.
const TInterfaceKindRow& DefaultInterfaceKind();
// The row of `kind`; none for a number no kind has.
const TInterfaceKindRow* FindInterfaceKind(int32_t kind);
// The row named `name` (exactly, as the command line gives it); none for a
// name no kind has.
const TInterfaceKindRow* FindInterfaceKind(std::string_view name);
// The row of InterfaceKind; none before a start routine ran.
const TInterfaceKindRow* CurrentInterfaceKind();
// The kind's title; empty for a number no kind has.
std::string KindTitle(int32_t kind);
// The keys in [SysOption] of the kind's port and web port.
std::string_view PortKey(const TInterfaceKindRow& kind);
std::string_view WebPortKey(const TInterfaceKindRow& kind);
// The section of Option.ini that names the driver's module.
std::string_view DriverOptionSection(const TKindDriver& driver);

} // namespace tavrel
