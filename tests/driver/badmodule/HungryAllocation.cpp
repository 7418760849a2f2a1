// The hungry module's allocations, made the way a vendor library written in
// C++ makes them: with new, whose failure throws std::bad_alloc through the
// module's C interface.
#include <cstddef>
#include <memory>
#include <vector>

// Stored through, so that no allocation is left out as unused.
extern "C" char* volatile LastTaken;
char* volatile LastTaken = nullptr;

extern "C" void TakeWithNew(std::size_t chunk, std::size_t chunks) {
    std::vector<std::unique_ptr<char[]>> taken;
    for (std::size_t i = 0; i < chunks; ++i) {
        taken.emplace_back(new char[chunk]);
        LastTaken = taken.back().get();
    }
}
