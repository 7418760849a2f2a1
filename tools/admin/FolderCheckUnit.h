#pragma once

#include <ostream>
#include <string>

namespace tavrel {

// What `tavrel-admin check` looks at in a program folder `code` and its data
// folder `data` (the same folder unless installed apart): the settings file
// (readable, its encoding, every key and value, the password, AllowedClients),
// the ports of the interfaces installed there, the data folder's write
// access, who else may change the code or read the data, the reader library
// (loaded by `readerProbe`, a separate process, so a library that crashes
// cannot take the check down) and the record database. Writes one line per
// finding and a summary to `out`; returns the number of faults, that is of
// findings that would stop an interface from working or leave it unsafe.
int CheckFolder(const std::string& code, const std::string& data, const std::string& readerProbe,
                std::ostream& out);

// The probe's side: loads the library at `file` and names on `out` every
// function of the reader that it lacks. Returns the probe's exit code: 0
// loaded, 2 not loadable (the loader's message on `out`).
int ProbeReaderLibrary(const std::string& file, std::ostream& out);

} // namespace tavrel
