#pragma once

#include "app/InterfaceUnit.h"

#include <span>
#include <string>
#include <string_view>

namespace tavrel {

// The table of interface kinds: the one place that knows every kind, its
// handler, its device slot and its dialogs. It lives with the windows
// because a row holds the kind's test dialog.

// Every kind the program knows, in the order of their numbers.
std::span<const TInterfaceKindRow> InterfaceKinds();
// The row of `kind`; none for a number no kind has.
const TInterfaceKindRow* FindInterfaceKind(int32_t kind);
// The row named `name` (exactly, as the command line gives it); none for a
// name no kind has.
const TInterfaceKindRow* FindInterfaceKind(std::string_view name);
// The row of InterfaceKind; none before a start routine ran.
const TInterfaceKindRow* CurrentInterfaceKind();
// The kind's title; empty for a number no kind has.
std::string KindTitle(int32_t kind);

} // namespace tavrel
