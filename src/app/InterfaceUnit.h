#pragma once

#include "app/InterfaceKindTableUnit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavrel {

class TClientFilter;
class TLogView;
class TRequestServer;
class TSysOption;

// The interface kind of this run: 0 until a start routine sets it, then the
// number of one row of the kinds' table. Written once, before the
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
