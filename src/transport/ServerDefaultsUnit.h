#pragma once

#include <cstdint>

namespace tavrel {

// The bounds a request server and its web door keep when not told others.
// The settings take them as their keys' defaults, so a server made without
// settings (a test, a tool) bounds its clients as an installed one does.
inline constexpr int32_t DefaultDeviceWaitSeconds = 30;
inline constexpr int32_t DefaultDeviceQueueLimit = 64;
inline constexpr int32_t DefaultRequestReadSeconds = 30;
inline constexpr int32_t DefaultSendTimeoutSeconds = 30;

} // namespace tavrel
