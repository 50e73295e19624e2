/*
 * Picks remake waits from a death count and steps a stuck page's question through its states.
 */
#include "platform/view_recovery.h"

namespace ombrel::platform {

std::optional<std::chrono::milliseconds> RemakeSchedule::next(Clock::time_point now) {
  if (deaths_ > 0 && now - last_ >= kQuiet) deaths_ = 0;
  // Stored even once the steps are spent, so every death restarts the quiet time.
  last_ = now;
  if (deaths_ >= steps_.size()) return std::nullopt;
  return steps_[deaths_++];
}

bool StuckPage::unresponsive() {
  if (state_ != State::kCalm) return false;
  state_ = State::kAsking;
  return true;
}

bool StuckPage::answered(bool reload) {
  if (state_ != State::kAsking) return false;
  // Not calm yet: repeated reports must not ask again.
  state_ = State::kAnswered;
  return reload;
}

bool StuckPage::responded() {
  const bool was_asking = state_ == State::kAsking;
  state_ = State::kCalm;
  return was_asking;
}

}  // namespace ombrel::platform
