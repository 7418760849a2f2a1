// A reader library that crashes as soon as it is loaded, as a broken vendor
// build may: the folder check must survive it and name it. It aborts rather
// than faulting, so that a sanitizer's fault handler, which turns a fault into
// an ordinary exit, does not hide the crash in the sanitizer builds.
#include <cstdlib>

namespace {

[[gnu::constructor]] void CrashOnLoad() {
    std::abort();
}

} // namespace
