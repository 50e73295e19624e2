// The page's read-only view of its window and web view: the commands of the "window" and
// "webview" services that the capability admits, answered from the window seam.
#pragma once

#include "platform/window.h"
#include "runtime/bridge.h"

namespace ombrel::app {

// Each command takes an optional "label" (default: the calling window). Sizes and positions
// are physical pixels: {"width", "height"}, {"x", "y"}; a monitor is {"name", "position",
// "size", "scaleFactor"}.
runtime::CommandTable window_commands(platform::WindowSystem& windows);
runtime::CommandTable webview_commands(platform::WindowSystem& windows, bool devtools);

}  // namespace ombrel::app
