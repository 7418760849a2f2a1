#pragma once

#include "transport/StatusRequestUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace tavrel {

class TClientFilter;
class TLogView;
class TMessageHandler;
class TRequest;
class TRequestServer;
class TSysOption;

// One interface kind. Everything the program does differently from one kind
// to another is a field of its row, so the rest of the program reads the row
// and never asks which kind runs. A new kind is a new row and its folder.
struct TInterfaceKindRow {
    // The value of InterfaceKind while this kind runs.
    int32_t Kind;
    // The kind's name on the command line (--kind) and of its lock file in
    // the data folder.
    const char* Name;
    // The application title and the main window's caption.
    const char* Title;
    // The line the log view shows when the kind's server starts.
    const char* StartLine;
    // The listening port's field in the system settings.
    int32_t TSysOption::*PortNo;
    // The port field of the kind's web door (WebSocket and HTTP), 0: none.
    int32_t TSysOption::*WebPortNo;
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
    // The Test command, with the main window as owner.
    void (*ShowTestDialog)(QWidget* owner);
    // What the kind adds to the server's figures for the status request and
    // the status bar: its device and its records (the name is the row's).
    // Never waits for the device.
    TKindStatus (*Status)();
};

inline constexpr int32_t DoorlockKind = 1;
inline constexpr int32_t PoliceKind = 2;
inline constexpr int32_t MemberKind = 3;

// The interface kind of this run: 0 until a start routine sets it, then the
// number of one row of the kinds' table (app/ui). Written once, before the
// request server starts, and only read afterwards.
extern int32_t InterfaceKind;

// Who may connect, by the AllowedClients setting: without it, the machine
// itself only. Entries that are no address or block are logged and left out.
std::shared_ptr<const TClientFilter> ClientFilterFromSettings(const TSysOption& option);

// The request server of `kind`, logging to the day's log file.
std::unique_ptr<TRequestServer> CreateRequestServer(const TInterfaceKindRow& kind);
// Shows the kind's start line, then listens on the kind's port, and on its
// web port when one is set; throws when a port cannot be bound (the line is
// shown all the same).
void StartServer(const TInterfaceKindRow& kind, TRequestServer& server, TLogView& logView);
// Logs (and, at a terminal, prints) a line about the server's life.
void Announce(const std::string& line);
// Stops the server, then shows the stop line. Throws when a request is still
// busy after 5 seconds; the server is stopped all the same.
void StopServer(TRequestServer& server, TLogView& logView);

} // namespace tavrel
