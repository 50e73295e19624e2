// What the window does when its web view's processes fail: the portable decisions, the
// platform's web view acting on them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace ombrel::platform {

// When a web view whose browser process died is made again. The first death waits a second,
// the next ones 5 s and 30 s; a fourth within the quiet time is not retried by itself (the
// user is told and may try again). A failed re-creation counts as a death. Ten quiet minutes
// since the last death forgive the earlier ones: a program that runs for weeks is not stopped
// by one death a day.
class RemakeSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using Steps = std::array<std::chrono::milliseconds, 3>;
  static constexpr Steps kSteps = {std::chrono::seconds(1), std::chrono::seconds(5),
                                   std::chrono::seconds(30)};
  static constexpr std::chrono::minutes kQuiet{10};

  // Other steps: the tests' quick ones.
  explicit RemakeSchedule(Steps steps = kSteps) : steps_(steps) {}

  // A death at `now`: the wait before the next attempt, or none once the steps are spent.
  std::optional<std::chrono::milliseconds> next(Clock::time_point now);
  // The user asked to try again: the steps start over.
  void reset() { deaths_ = 0; }

 private:
  Steps steps_;
  std::size_t deaths_ = 0;
  Clock::time_point last_{};
};

// A page whose process stopped answering. The user is asked (wait or reload) once per
// episode; an episode ends when the page answers again or its process is replaced.
class StuckPage {
 public:
  // The web view says the page does not answer (it says so again every few seconds while it
  // stays so): true when the user is to be asked now.
  bool unresponsive();
  // The user's answer (true: reload): true when the page is to be reloaded, false when the
  // episode ended while the question was up.
  bool answered(bool reload);
  // The page answered again: the episode ends. True when the question is still up, to be
  // taken down (the page no longer needs the user).
  bool responded();
  // The page's process was replaced (reloaded, exited): the episode ends.
  void replaced() { state_ = State::kCalm; }

  bool asking() const { return state_ == State::kAsking; }

 private:
  enum class State { kCalm, kAsking, kAnswered };
  State state_ = State::kCalm;
};

}  // namespace ombrel::platform
