#pragma once

#include <string>

namespace tavrel {

// The folder of the running executable (/proc/self/exe), with its trailing
// separator. Everything the system keeps lies there.
std::string ProgramFolder();

} // namespace tavrel
