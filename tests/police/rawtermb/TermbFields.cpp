#include "TermbFields.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Texts as a reader library may leave them: GBK, with blanks and control
// characters around them, without a terminating zero.
std::string fields[TermbFieldCount] = {
    std::string(" \t\xCD\xF5\xCE\xE5\r\n"), // 王五
    std::string("  \xC5\xAE"),              // 女
    std::string("\xBA\xBA\x01"),            // 汉
    std::string("19900202  "),
    std::string("\x1F\xC9\xCF\xBA\xA3\xCA\xD0 "),  // 上海市
    std::string("  310101199002020022\0tail", 25), // cut at the zero
};

} // namespace

TERMB_FIELDS_EXPORT void TermbFieldsSet(int field, const char* bytes, int size) {
    if (field >= 0 && field < TermbFieldCount && size >= 0)
        fields[field].assign(bytes, std::min(size, 71));
}

TERMB_FIELDS_EXPORT int TermbFieldsGet(int field, char* buffer) {
    if (field < 0 || field >= TermbFieldCount)
        return 0;
    std::memcpy(buffer, fields[field].data(), fields[field].size());
    return 1;
}
