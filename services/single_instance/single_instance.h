// The single-instance guard: the first start keeps running and receives the arguments and
// working directory of every later start, which hands them over and ends.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/instance_guard.h"
#include "src/lib/app.h"

namespace ombrel::services::single_instance {

// What a second start sends: working directory, "|", the arguments joined by "|" (program
// path first), NUL. The separator is not escaped, as peers of every version expect: a "|"
// inside a piece splits it on the receiving side.
struct HandoffPayload {
  std::string working_directory;
  std::vector<std::string> arguments;

  std::string encode() const;
  // Reads up to the first NUL, as UTF-8 with invalid sequences replaced by U+FFFD, split at
  // every "|": the first piece is the working directory, the rest the arguments.
  static HandoffPayload decode(std::string_view bytes);
};

// The first instance's reaction to a handoff (main thread).
using HandoffCallback =
    std::function<void(app::Application& app, const std::vector<std::string>& arguments,
                       const std::string& working_directory)>;

struct SingleInstanceDeps {
  std::shared_ptr<platform::InstanceGuard> guard;
  std::function<std::vector<std::string>()> arguments;
  std::function<std::string()> working_directory;
  HandoffCallback on_handoff;
};

// Set-up takes the guard; a second start hands over and ends with status 0 there. The exit
// hook gives the guard up.
app::ServiceFactory single_instance_service(SingleInstanceDeps deps);

}  // namespace ombrel::services::single_instance
