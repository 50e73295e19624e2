// The bridge both fuzz targets drive: every call admitted, tasks run at once, no output.
#pragma once

#include <string>
#include <string_view>

#include "platform/fake/relay.h"
#include "runtime/bridge.h"

namespace ombrel::fuzz {

inline const std::string kKey = "k3y.0123456789abcdef";

// Never freed: libFuzzer keeps the process for every input.
inline runtime::Bridge* make_bridge() {
  auto* loop = new platform::fake::RelayLoop(platform::fake::RelayLoop::at_once());
  auto* view = new platform::fake::RelayView();
  auto* b = new runtime::Bridge(
      kKey, [](const runtime::CommandCall&) -> std::expected<void, std::string> { return {}; },
      *loop);
  b->set_diagnostics([](std::string_view) {});
  b->attach_webview({}, *view);
  return b;
}

}  // namespace ombrel::fuzz
