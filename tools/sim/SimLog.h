#pragma once

#include <string>
#include <vector>

namespace tavrel {

// Appends one UTF-8 line to a simulator's journal file: the fields joined by
// one TAB. A line that cannot be written is dropped, as in the log file.
void AppendSimLine(const std::string& file, const std::vector<std::string>& fields);

// Whether `Fail=1` (any number but 0) stands in `section` of the UTF-8 file;
// read afresh at every call so that a test can flip it while the host runs.
// While `Stall=1` stands there, the call does not return (the journal gets
// one "Stalled" line when it starts waiting): a stalled device.
bool SimShouldFail(const std::string& iniFile, const char* section, const std::string& journalFile);

} // namespace tavrel
