/*
 * Ties each interface kind to its test dialog in one constant table, handed out whole or searched
 * by kind number.
 */
#include "app/ui/InterfaceKindsUnit.h"

#include "app/InterfaceKindTableUnit.h"
#include "doorlock/ui/DoorlockTestFormUnit.h"
#include "member/ui/MemberTestFormUnit.h"
#include "police/ui/PoliceTestBoxUnit.h"

#include <algorithm>
#include <array>

namespace tavrel {
namespace {

const std::array<TKindWindows, 3> Windows{{
    {.Kind = PoliceKind, .ShowTestDialog = ShowPoliceTestBox},
    {.Kind = DoorlockKind, .ShowTestDialog = ShowDoorlockTestForm},
    {.Kind = MemberKind, .ShowTestDialog = ShowMemberTestForm},
}};

} // namespace

std::span<const TKindWindows> KindWindows() {
    return Windows;
}

const TKindWindows* FindKindWindows(int32_t kind) {
    auto part = std::find_if(Windows.begin(), Windows.end(),
                             [kind](const TKindWindows& w) { return w.Kind == kind; });
    // Points into the static table, so the caller may keep the pointer but must not free it, and
    // has to check for null.
    return part == Windows.end() ? nullptr : &*part;
}

} // namespace tavrel
