#pragma once

#include <cstdint>
#include <span>

class QWidget;

namespace tavrel {

// The windows' part of an interface kind, beside its row of the kinds' table
// (app/InterfaceKindTableUnit), which holds everything else of the kind.
struct TKindWindows {
    // The row this part belongs to.
    int32_t Kind;
    // The Test command, with the main window as owner.
    void (*ShowTestDialog)(QWidget* owner);
};

// The windows' part of every kind, one for each row of the kinds' table.
std::span<const TKindWindows> KindWindows();
// The windows' part of `kind`; none for a number no kind has.
const TKindWindows* FindKindWindows(int32_t kind);

} // namespace tavrel
