/*
 * Checks what through_runner makes of a set of program operations: run_and_wait and start_detached
 * get the runner's path put in front of their command, while the rest passes through. The first
 * test wraps recording lambdas and compares what reaches them with what was asked for. The second
 * wraps an empty Programs and expects nothing to be added.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/programs.h"

namespace {

using ombrel::platform::ProcessInput;
using ombrel::platform::ProcessOutcome;
using ombrel::platform::Programs;
using ombrel::platform::through_runner;
using V = std::vector<std::string>;

TEST(Programs, ThroughRunnerPrefixesEveryCommandLine) {
  V ran, started;
  std::size_t input_pieces = 0;
  bool launched = false;
  Programs programs{
      .launch_installer = [&](const std::string&,
                              const std::string&) -> std::expected<void, std::string> {
        launched = true;
        return {};
      },
      .run_and_wait =
          [&](const V& command, const ProcessInput& input) {
            ran = command;
            input_pieces = input.size();
            // Code 3 rather than 0, so that an outcome made up of zeros could not pass for this
            // one.
            return ProcessOutcome{ProcessOutcome::Kind::Exited, 3, ""};
          },
      .start_detached = [&](const V& command) -> std::expected<void, std::string> {
        started = command;
        return std::unexpected("no such program");
      },
      .installed_program = "/usr/bin/ombrel-desktop"};
  const Programs through = through_runner(std::move(programs), "/tmp/record-run.sh");

  const std::uint8_t byte = 7;
  const auto outcome = through.run_and_wait({"/usr/bin/pkexec", "x"}, {{&byte, 1}, {&byte, 1}});
  EXPECT_EQ(outcome.code, 3);
  EXPECT_EQ(ran, (V{"/tmp/record-run.sh", "/usr/bin/pkexec", "x"}));
  EXPECT_EQ(input_pieces, 2u);
  // "a b" stays one element behind the prefix, as the command is a list and not a line split at
  // spaces.
  EXPECT_EQ(through.start_detached({"/usr/bin/ombrel-desktop", "a b"}).error(), "no such program");
  EXPECT_EQ(started, (V{"/tmp/record-run.sh", "/usr/bin/ombrel-desktop", "a b"}));
  // The installer's launch is the shell's, never the stand-in's.
  ASSERT_TRUE(through.launch_installer("setup.exe", "/S"));
  EXPECT_TRUE(launched);
  EXPECT_EQ(through.installed_program, "/usr/bin/ombrel-desktop");
}

TEST(Programs, ThroughRunnerKeepsWhatIsMissingMissing) {
  // A wrapper put around an empty function would itself test as present and hide that the
  // operation is missing.
  const Programs through = through_runner(Programs{}, "/tmp/record-run.sh");
  EXPECT_FALSE(through.launch_installer);
  EXPECT_FALSE(through.run_and_wait);
  EXPECT_FALSE(through.start_detached);
  EXPECT_TRUE(through.installed_program.empty());
}

}  // namespace
