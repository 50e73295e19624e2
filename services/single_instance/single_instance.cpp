#include "services/single_instance/single_instance.h"

#include "base/utf.h"

namespace ombrel::services::single_instance {

std::string HandoffPayload::encode() const {
  std::string out = working_directory;
  for (const auto& a : arguments) {
    out += '|';
    out += a;
  }
  out += '\0';
  return out;
}

HandoffPayload HandoffPayload::decode(std::string_view bytes) {
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  const std::string text = base::utf8_lossy(bytes);
  HandoffPayload p;
  std::size_t start = 0;
  bool first = true;
  for (;;) {
    const std::size_t bar = text.find('|', start);
    std::string piece =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      p.working_directory = std::move(piece);
      first = false;
    } else {
      p.arguments.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return p;
}

app::ServiceFactory single_instance_service(SingleInstanceDeps deps) {
  return [deps] {
    app::Service service;
    service.setup = [deps](app::Application& app) -> std::expected<void, std::string> {
      if (!deps.guard) return {};
      auto on_handoff = deps.on_handoff;
      const auto role = deps.guard->acquire([&app, on_handoff](std::string_view bytes) {
        HandoffPayload p = HandoffPayload::decode(bytes);
        if (on_handoff) on_handoff(app, p.arguments, p.working_directory);
      });
      if (role != platform::InstanceGuard::Role::Second) return {};
      HandoffPayload p{deps.working_directory ? deps.working_directory() : std::string(),
                       deps.arguments ? deps.arguments() : std::vector<std::string>{}};
      // A failed handoff is not retried: this start ends all the same.
      (void)deps.guard->hand_over(p.encode());
      app.end_now(0);
      return {};
    };
    service.exit = [guard = deps.guard](app::Application&) {
      if (guard) guard->release();
    };
    return service;
  };
}

}  // namespace ombrel::services::single_instance
