// The bridge both fuzz targets drive: every call admitted, tasks run at once, no output.
#pragma once

#include <string>
#include <string_view>

#include "runtime/bridge.h"

namespace ombrel::fuzz {

inline const std::string kKey = "k3y.0123456789abcdef";

// Never freed: libFuzzer keeps the process for every input.
inline runtime::Bridge* make_bridge() {
  auto* b = new runtime::Bridge(
      kKey, [](const runtime::CommandCall&) -> std::expected<void, std::string> { return {}; },
      [](std::function<void()> task) { task(); });
  b->set_diagnostics([](std::string_view) {});
  b->attach_webview({}, [](std::string) {});
  return b;
}

}  // namespace ombrel::fuzz
