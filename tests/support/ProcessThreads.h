#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tavrel::test {

// Threads of this process now, as /proc lists them.
std::size_t ThreadsOfThisProcess();
// Those of them that carry `name` (the request server names its workers).
std::size_t ThreadsNamed(std::string_view name);
// The fields of a /proc/.../stat line a test looks at; `name` is empty where
// the file could not be read (the process or thread has ended).
struct TProcStat {
    std::string name;
    char state = 0;
    pid_t parent = 0;
};
TProcStat ReadProcStat(const std::string& path);

// Whether a thread named `name` is asleep (state S in /proc: waiting, not
// running or runnable).
bool ThreadNamedSleeps(std::string_view name);

} // namespace tavrel::test
