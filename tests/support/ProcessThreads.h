#pragma once

#include <cstddef>
#include <string_view>

namespace tavrel::test {

// Threads of this process now, as /proc lists them.
std::size_t ThreadsOfThisProcess();
// Those of them that carry `name` (the request server names its workers).
std::size_t ThreadsNamed(std::string_view name);
// Whether a thread named `name` is asleep (state S in /proc: waiting, not
// running or runnable).
bool ThreadNamedSleeps(std::string_view name);

} // namespace tavrel::test
