// Starting other programs and waiting for them (Linux: the package tool, the relaunch).
#pragma once

#include <expected>
#include <string>
#include <vector>

namespace ombrel::platform {

// How a program that was run to its end fared.
struct ProcessOutcome {
  enum class Kind { Exited, Signalled, NotFound, NotStarted };
  Kind kind = Kind::NotStarted;
  int code = 0;       // exit status or signal number
  std::string error;  // why it did not start
};

// Runs argv[0] (looked up in PATH) with standard input from /dev/null and waits for its end.
// Blocks the calling thread: never call it on the main thread.
ProcessOutcome run_and_wait(const std::vector<std::string>& argv);

// Starts argv[0] detached from this process, which may end at once.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace ombrel::platform
