// The single-instance guard: the first start keeps running and receives the arguments and
// working directory of every later start, which hands them over and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/instance_guard.h"
#include "runtime/service.h"
#include "services/single_instance/handoff.h"

namespace ombrel::services::single_instance {

// A second start whose handoff failed ends with this status, after this text and the reason
// on standard error.
inline constexpr int kHandoffFailedStatus = 1;
inline constexpr char kHandoffFailure[] = "the running instance did not take this start";

struct SingleInstanceDeps {
  std::shared_ptr<platform::InstanceGuard> guard;
  std::function<std::vector<std::string>()> arguments;
  std::function<std::string()> working_directory;
  // Where a failed handoff is told; standard error when unset.
  std::function<void(std::string_view)> report;
  // The activation token this start was given by its launcher, handed over with it.
  std::function<std::string()> activation_token;
};

// Set-up takes the guard; a second start hands over and ends there, with status 0 once the
// first instance took it. The first instance hands each later start to the host
// (`ServiceHost::second_start_arrived`, main thread); the token is empty when that start had
// none, or was of a version that sends none. The exit hook gives the guard up.
runtime::ServiceFactory single_instance_service(SingleInstanceDeps deps);

}  // namespace ombrel::services::single_instance
