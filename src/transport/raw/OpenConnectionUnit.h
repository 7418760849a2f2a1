#pragma once

#include "transport/ConnectionSlotUnit.h"
#include "transport/raw/SocketUnit.h"

#include <memory>
#include <string_view>

namespace tavrel {

// An accepted connection with its place in the server's count. It has one
// owner at a time and moves on from one to the next: the connection set
// while its request is on its way, a queue until a worker takes it, the
// worker's shared handle (TServedConnection) while it is answered, then the
// sending set while the client has not taken the whole answer, and last the
// closing set. Whoever holds it last closes it by dropping it.
struct TOpenConnection {
    std::unique_ptr<TSocket> socket;
    TConnectionSlot slot;
    // The door the request came through, for the log: empty for the raw
    // port, else a name that lives as long as the program.
    std::string_view door = {};
};

} // namespace tavrel
