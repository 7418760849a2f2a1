#include "support/PlantedName.h"

#include "support/TempDir.h"

#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrel::test {
namespace {

void Check(int rc, const std::string& path) {
    if (rc != 0)
        throw std::runtime_error("cannot plant " + path);
}

const TPlant PlantTable[] = {
    {"a link to another's file",
     [](const std::string& path, const std::string& victim) {
         Check(::symlink(victim.c_str(), path.c_str()), path);
     },
     true},
    {"a link to nowhere",
     [](const std::string& path, const std::string& victim) {
         Check(::symlink((victim + ".none").c_str(), path.c_str()), path);
     },
     false},
    {"a second name of another's file",
     [](const std::string& path, const std::string& victim) {
         Check(::link(victim.c_str(), path.c_str()), path);
     },
     true},
    {"a folder",
     [](const std::string& path, const std::string&) { Check(::mkdir(path.c_str(), 0770), path); },
     true},
    {"a FIFO",
     [](const std::string& path, const std::string&) { Check(::mkfifo(path.c_str(), 0660), path); },
     true},
};

} // namespace

std::span<const TPlant> Plants() {
    return PlantTable;
}

TVictim::TVictim(std::string path) : path_(std::move(path)) {
    WriteFile(path_, Text);
    Check(::chmod(path_.c_str(), 0600), path_);
}

bool TVictim::Untouched() const {
    return ReadFile(path_) == Text && FileMode(path_) == 0600;
}

} // namespace tavrel::test
