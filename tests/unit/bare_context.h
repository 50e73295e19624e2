// The smallest shell context the application starts with: one-pixel window and tray images
// and a gate that admits every call.
#pragma once

#include <expected>
#include <string>

#include "src/lib/app.h"

namespace ombrel::tests {

inline app::ShellContext bare_shell_context() {
  app::ShellContext c;
  c.window_icon = platform::RgbaImage::owning(1, 1, {1, 2, 3, 4});
  c.tray_image = platform::RgbaImage::owning(1, 1, {5, 6, 7, 8});
  c.gate = [](const runtime::CommandCall&) -> std::expected<void, std::string> { return {}; };
  return c;
}

}  // namespace ombrel::tests
