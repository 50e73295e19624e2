#include "services/single_instance/single_instance.h"

namespace ombrel::services::single_instance {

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
