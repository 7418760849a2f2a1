#pragma once

#include <string>

namespace tavrel {

// The driver helper's side (tavrel-driver-host): loads the module at
// `library`, sends what it found as its first word, then runs the
// operations the server asks on `input`, one at a time, answering on `output`, until `input`
// closes. The module's texts are checked before they leave: a text that is
// no UTF-8, or a write past one of the buffers it was given, is answered as a
// failure with the fault named; after such a write the helper ends, since its
// memory can no longer be trusted. Returns the process's exit code.
int RunDriverHost(const std::string& library, int input, int output);

} // namespace tavrel
