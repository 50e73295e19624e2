/*
 * Refills the bucket from the time elapsed at each admit call, so no timer runs.
 */
#include "base/rate_gate.h"

#include <algorithm>

namespace ombrel::base {

RateGate::RateGate(int burst, std::chrono::milliseconds interval)
    : burst_(burst), interval_(interval), tokens_(burst) {}

bool RateGate::admit(std::chrono::steady_clock::time_point now) {
  if (last_ && now > *last_) {
    // Fractions count: with a 200 ms interval, 500 ms earn 2.5 tokens.
    const double earned =
        std::chrono::duration<double>(now - *last_) / std::chrono::duration<double>(interval_);
    tokens_ = std::min<double>(burst_, tokens_ + earned);
  }
  // Moves only forward, so time regained after a backward step is not credited twice.
  if (!last_ || now > *last_) last_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

}  // namespace ombrel::base
