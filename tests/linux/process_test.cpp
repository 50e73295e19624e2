// Running the package tool and starting the program again, with real processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <thread>

#include "platform/process.h"

namespace {

using ombrel::platform::ProcessOutcome;
using Kind = ProcessOutcome::Kind;

TEST(LinuxProcess, RunAndWaitOutcomes) {
  const struct {
    std::vector<std::string> argv;
    Kind kind;
    int code;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 0"}, Kind::Exited, 0},
      {{"/bin/sh", "-c", "exit 126"}, Kind::Exited, 126},
      {{"/bin/sh", "-c", "kill -TERM $$"}, Kind::Signalled, 15},
      // Standard input is empty: a tool that reads it does not wait for a terminal.
      {{"/bin/sh", "-c", "read line; exit 3"}, Kind::Exited, 3},
      {{"/ombrel/no/such/program"}, Kind::NotFound, 0},
      // Nothing is looked up in PATH: a program found there could be anyone's.
      {{"sh", "-c", "exit 0"}, Kind::NotStarted, 0},
      {{"./sh", "-c", "exit 0"}, Kind::NotStarted, 0},
  };
  for (const auto& c : cases) {
    const auto outcome = ombrel::platform::run_and_wait(c.argv);
    EXPECT_EQ(outcome.kind, c.kind) << c.argv.back();
    EXPECT_EQ(outcome.code, c.code) << c.argv.back();
  }
  EXPECT_EQ(ombrel::platform::run_and_wait({}).kind, Kind::NotStarted);
}

TEST(LinuxProcess, RunAndWaitGivesItsInput) {
  namespace fs = std::filesystem;
  const fs::path out = fs::temp_directory_path() / ("ombrel-input-" + std::to_string(getpid()));
  std::string big(3 << 20, 'x');  // more than any socket buffer holds
  big.back() = 'y';
  const std::string head = "head\n";
  auto span_of = [](const std::string& s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  const auto outcome = ombrel::platform::run_and_wait(
      {"/bin/sh", "-c", "cat > \"$0\"", out.string()}, {span_of(head), span_of(big)});
  EXPECT_EQ(outcome.kind, Kind::Exited);
  EXPECT_EQ(outcome.code, 0);
  std::ifstream in(out, std::ios::binary);
  const std::string got{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(got == head + big) << got.size();
  fs::remove(out);
  // A program that ends without reading: its status, and no SIGPIPE for us.
  const auto early = ombrel::platform::run_and_wait({"/bin/sh", "-c", "exit 126"}, {span_of(big)});
  EXPECT_EQ(early.kind, Kind::Exited);
  EXPECT_EQ(early.code, 126);
}

TEST(LinuxProcess, StartDetached) {
  namespace fs = std::filesystem;
  const fs::path mark = fs::temp_directory_path() / ("ombrel-detached-" + std::to_string(getpid()));
  fs::remove(mark);
  // sh -c takes the first word after the script as $0 and the next as $1, so "a b" has to arrive
  // as one argument.
  ASSERT_TRUE(
      ombrel::platform::start_detached({"sh", "-c", "echo \"$1\" > \"$0\"", mark.string(), "a b"}));
  for (int i = 0; i < 200 && !fs::exists(mark); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // The redirection creates the file before echo fills it, so seeing it is not enough.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string text;
  std::getline(std::ifstream(mark), text);
  EXPECT_EQ(text, "a b");
  fs::remove(mark);
  EXPECT_FALSE(ombrel::platform::start_detached({"ombrel-no-such-program"}));
}

}  // namespace
