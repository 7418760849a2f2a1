#pragma once

#include "transport/request/StatusRequestUnit.h"

#include <string>

namespace tavrel {

// What the main window's status bar says about the server, in one line: the
// requests answered today, the last one, the device, the records waiting.
// The operator sees at a glance whether the PMS and the device talk, without
// opening the log.
std::string StatusLine(const TStatusSnapshot& server, const TKindStatus& kind);

} // namespace tavrel
