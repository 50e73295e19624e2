// A rate limit as a bucket of tokens: `burst` at once, then one each `interval`.
#pragma once

#include <chrono>
#include <optional>

namespace ombrel::base {

class RateGate {
 public:
  RateGate(int burst, std::chrono::milliseconds interval);
  // Whether something asked for at `now` may go ahead (it takes a token). A clock that steps
  // back earns nothing. Not thread-safe.
  bool admit(std::chrono::steady_clock::time_point now);

 private:
  int burst_;
  std::chrono::milliseconds interval_;
  double tokens_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace ombrel::base
