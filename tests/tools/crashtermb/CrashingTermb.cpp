// A reader library that crashes as soon as it is loaded, as a broken vendor
// build may: the folder check must survive it and name it.
#include <csignal>

namespace {

[[gnu::constructor]] void CrashOnLoad() {
    std::raise(SIGSEGV);
}

} // namespace
