#include "support/ProcessThreads.h"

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

bool ThreadNamedSleeps(std::string_view name) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (!Named(task.path(), name))
            continue;
        // "pid (comm) S ...": the state follows the name's closing bracket.
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(") ");
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
            return true;
    }
    return false;
}

} // namespace tavrel::test
