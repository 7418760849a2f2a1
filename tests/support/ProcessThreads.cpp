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

std::size_t ThreadsNamed(std::string_view name) {
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread that ended meanwhile has no name left to read.
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

} // namespace tavrel::test
