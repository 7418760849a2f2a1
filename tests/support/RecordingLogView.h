#pragma once

#include "transport/request/MessageHandlerUnit.h"

#include <string>
#include <vector>

namespace tavrel::test {

// A log view that keeps the lines it is given, for a test to read: what the
// main window's log view would show.
struct RecordingLogView : TLogView {
    std::vector<std::string> lines;
    void AddLine(const std::string& line) override { lines.push_back(line); }
};

} // namespace tavrel::test
