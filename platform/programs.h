// The other programs the shell starts: an installer handed to the system's shell, a program
// run to its end, one started on its own, and where the installed copy of this program is.
// Each is empty where the system has no such thing.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ombrel::platform {

struct Programs {
  // Starts an installer (ShellExecuteW "open" on Windows).
  std::function<std::expected<void, std::string>(const std::string& program,
                                                 const std::string& parameters)>
      launch_installer;
  // Runs a program with this standard input and waits for its end (run_and_wait).
  std::function<ProcessOutcome(const std::vector<std::string>& command, const ProcessInput& input)>
      run_and_wait;
  // Starts a program without waiting for it (start_detached).
  std::function<std::expected<void, std::string>(const std::vector<std::string>& command)>
      start_detached;
  // Where the package puts this program.
  std::string installed_program;
};

// `programs` with every command line that is run or started handed to `runner` as its
// arguments instead: a stand-in that records them and answers for them. The installer launch
// and what is empty stay as they are.
Programs through_runner(Programs programs, const std::string& runner);

}  // namespace ombrel::platform
