// Icons made from pixels, for the tray and the task-bar overlay.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

namespace ombrel::platform {

// A 32-bit icon from `width` x `height` top-down BGRA pixels with straight alpha (the alpha
// channel rules; the mask is empty). Null when the system cannot make it.
HICON icon_from_bgra(int width, int height, std::span<const std::uint32_t> bgra);

}  // namespace ombrel::platform
