// Starting other programs and waiting for them (Linux: the package tool, the relaunch).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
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

// What a program is given on its standard input: these pieces in order, then its end.
using ProcessInput = std::vector<std::span<const std::uint8_t>>;

// Runs argv[0], which has to be an absolute path (nothing is looked up in PATH), with `input`
// on its standard input (nothing: /dev/null) and waits for its end. A program that ends
// without reading all of its input is no failure of ours. Blocks the calling thread: never
// call it on the main thread.
ProcessOutcome run_and_wait(const std::vector<std::string>& argv, const ProcessInput& input = {});

// Starts argv[0] detached from this process, which may end at once.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace ombrel::platform
