#pragma once

#include <functional>
#include <string_view>

namespace tavrel {

// Where a part of the program writes its log lines: the day's log file in
// the program, whatever a test wants to see.
using TLogSink = std::function<void(std::string_view line)>;

} // namespace tavrel
