/*
 * Answers questions about threads and processes from Linux's /proc. Counting walks
 * /proc/self/task, which holds one folder per thread, and the name tests compare each folder's
 * comm file; the sleep test then takes the state from that thread's stat file. Each call looks
 * afresh, so an answer holds only for that moment.
 */
#include "support/ProcessThreads.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace tavrel::test {

std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

namespace {

// A thread that ended meanwhile has no name left to read.
bool Named(const std::filesystem::path& task, std::string_view name) {
    std::ifstream comm(task / "comm");
    std::string line;
    return std::getline(comm, line) && line == name;
}

} // namespace

std::size_t ThreadsNamed(std::string_view name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (Named(task.path(), name))
            ++count;
    return count;
}

TProcStat ReadProcStat(const std::string& path) {
    std::ifstream stat(path);
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold blanks, so it is found
    // by its parentheses.
    TProcStat fields;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return fields;
    fields.name = line.substr(open + 1, close - open - 1);
    // The blank that opens the format skips the space after the name: "7 (a b) S 1" gives name "a
    // b", state S and parent 1. A field that does not parse keeps its default of 0.
    std::sscanf(line.c_str() + close + 1, " %c %d", &fields.state, &fields.parent);
    return fields;
}

bool ThreadNamedSleeps(std::string_view name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (Named(task.path(), name) && ReadProcStat(task.path() / "stat").state == 'S')
            return true;
    return false;
}

} // namespace tavrel::test
