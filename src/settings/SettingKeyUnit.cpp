/*
 * Words the log line for a refused bound, which LoadSettings adds to `refused` after keeping the
 * default.
 */
#include "settings/SettingKeyUnit.h"

namespace tavrel {

std::string RefusedBound(std::string_view section, std::string_view key, std::string_view text,
                         int32_t fallback) {
    return "设置 [" + std::string(section) + "] " + std::string(key) + "=" + std::string(text) +
           " 无效（须为大于 0 的整数），使用默认值 " + std::to_string(fallback);
}

} // namespace tavrel
