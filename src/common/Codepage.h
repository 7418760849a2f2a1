#pragma once

#include <string>
#include <string_view>

// The system's ANSI code page is GBK (code page 936). Inside the program every
// text is UTF-8; these two functions are the only place where the two meet.
namespace tavrel {

// A character that GBK cannot hold, or a byte that is not UTF-8, becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);

// A byte sequence that is not GBK becomes '?'.
std::string GbkToUtf8(std::string_view gbk);

// Whether the bytes are well-formed UTF-8: no overlong forms, surrogates or
// code points past U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

} // namespace tavrel
