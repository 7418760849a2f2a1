#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavrel {

class TBasePolice;
class TBaseDoorlock;
class TBaseMember;
class TLogView;
class TMessageHandler;
class TRequestServer;
class TSysOption;
class TClientFilter;

// The interface kind of this run: 0 until a start routine sets it, then
// 1 (door lock), 2 (police) or 3 (member card). Written once, before the
// request server starts, and only read afterwards.
extern int32_t InterfaceKind;

// The device of each kind. The slots refer to devices; they own none.
extern TBasePolice* Police;
extern TBaseDoorlock* Doorlock;
extern TBaseMember* Member;

// "Tavrel门锁接口", "Tavrel公安接口", "Tavrel会员卡接口"; empty for another kind.
std::string KindTitle(int32_t kind);
// The line the log view shows when the kind's server starts.
std::string KindStartLine(int32_t kind);
// The kind's listening port from the system settings.
int32_t KindPort(int32_t kind, const TSysOption& option);

// The request handler of the current kind, for one connection.
std::unique_ptr<TMessageHandler> CreateMessageHandler(TLogView& logView);

// Who may connect, by the AllowedClients setting: without it, the machine
// itself only. Entries that are no address or block are logged and left out.
std::shared_ptr<const TClientFilter> ClientFilterFromSettings(const TSysOption& option);

// Shows the kind's start line, then listens on the kind's port; throws when
// the port cannot be bound (the line is shown all the same).
void StartServer(TRequestServer& server, TLogView& logView);
// Stops the server, then shows the stop line. Throws when a request is still
// busy after 5 seconds; the server is stopped all the same.
void StopServer(TRequestServer& server, TLogView& logView);

} // namespace tavrel
