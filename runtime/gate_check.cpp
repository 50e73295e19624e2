/*
 * Turns a command gate into a callable check that judges a call by its command, labels and
 * classified origin.
 */
#include "base/url.h"
#include "config/gate.h"
#include "runtime/bridge.h"

namespace ombrel::runtime {

GateCheck make_gate_check(const config::CommandGate& gate) {
  // Holds `gate` by reference, so the gate must outlive the returned check.
  return [&gate](const CommandCall& call) -> std::expected<void, std::string> {
    auto refused = [&] {
      return std::unexpected("Command " + call.command + " not allowed by ACL");
    };
    auto url = base::parse_url(call.origin);
    // An origin that does not parse is refused without asking the gate.
    if (!url) return refused();
    auto admitted = gate.check(call.command, call.window_label, call.webview_label,
                               config::CallOrigin::classify(*url));
    if (!admitted) return std::unexpected(admitted.error());
    return {};
  };
}

}  // namespace ombrel::runtime
