// The geometry part of the window seam over a Win32 top-level window.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/window.h"

namespace ombrel::platform {

// Subclasses `window` to report its size, move and close messages (the close request before
// the window's own procedure sees it). The frame must go before the window is destroyed.
std::unique_ptr<WindowFrame> make_win32_frame(HWND window);

// Set on a hidden window asked to maximize (a start at login restoring its state): showing it
// would show it, so the window shows maximized when it is next shown.
inline constexpr wchar_t kMaximizeWhenShown[] = L"app.ombrel.desktop-maximize-when-shown";

}  // namespace ombrel::platform
