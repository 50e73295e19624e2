/*
 * Puts a runner in front of each command line that is run or started, by wrapping the two
 * functions that are set.
 */
#include "platform/programs.h"

#include <utility>

namespace ombrel::platform {

Programs through_runner(Programs programs, const std::string& runner) {
  auto through = [runner](std::vector<std::string> command) {
    // The command is a by-value copy, so the caller's stays unchanged: {"/bin/a", "x"} becomes
    // {runner, "/bin/a", "x"}.
    command.insert(command.begin(), runner);
    return command;
  };
  if (auto run = std::move(programs.run_and_wait)) {
    programs.run_and_wait = [run, through](const std::vector<std::string>& command,
                                           const ProcessInput& input) {
      return run(through(command), input);
    };
  }
  if (auto start = std::move(programs.start_detached)) {
    programs.start_detached = [start, through](const std::vector<std::string>& command) {
      return start(through(command));
    };
  }
  return programs;
}

}  // namespace ombrel::platform
