/*
 * Builds a service whose set-up decides whether this process stays or leaves. The guard gets a
 * callback that decodes the bytes of later starts and passes them to the host; a process told it
 * is second encodes its own data, hands it over and ends. The exit hook releases the same shared
 * guard.
 */
#include "services/single_instance/single_instance.h"

#include <iostream>

namespace ombrel::services::single_instance {

runtime::ServiceFactory single_instance_service(SingleInstanceDeps deps) {
  return [deps] {
    runtime::Service service;
    service.setup = [deps](runtime::ServiceHost& host) -> std::expected<void, std::string> {
      // Without a guard nothing is exclusive: set-up succeeds and the process runs on.
      if (!deps.guard) return {};
      // The callback holds host by reference, so host has to outlive the guard's use of it.
      const auto role = deps.guard->acquire([&host](std::string_view bytes) {
        HandoffPayload p = HandoffPayload::decode(bytes);
        host.second_start_arrived({std::move(p.arguments), std::move(p.working_directory),
                                   std::move(p.activation_token)});
      });
      if (role != platform::InstanceGuard::Role::Second) return {};
      // An unset provider yields an empty value, and the handoff still goes out.
      HandoffPayload p{deps.working_directory ? deps.working_directory() : std::string(),
                       deps.arguments ? deps.arguments() : std::vector<std::string>{},
                       deps.activation_token ? deps.activation_token() : std::string()};
      // A failed handoff is not retried: this start ends all the same, but says so.
      const auto sent = deps.guard->hand_over(p.encode());
      if (!sent) {
        const std::string line = std::string(kHandoffFailure) + ": " + sent.error();
        if (deps.report) {
          deps.report(line);
        } else {
          std::cerr << line << std::endl;
        }
      }
      host.end_now(sent ? 0 : kHandoffFailedStatus);
      return {};
    };
    service.exit = [guard = deps.guard](runtime::ServiceHost&) {
      if (guard) guard->release();
    };
    return service;
  };
}

}  // namespace ombrel::services::single_instance
