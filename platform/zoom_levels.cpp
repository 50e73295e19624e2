#include "platform/zoom_levels.h"

#include <array>
#include <cmath>

namespace ombrel::platform {

namespace {

constexpr std::array<double, 13> kLevels = {kMinZoom, 0.5, 0.67, 0.8, 0.9, 1.0,     1.1,
                                            1.25,     1.5, 1.75, 2.0, 2.5, kMaxZoom};
// Levels read back from the view may differ from what was set in the last digits.
constexpr double kSame = 0.001;

}  // namespace

double next_zoom_level(double current, ZoomStep step) {
  if (step == ZoomStep::Reset || !std::isfinite(current)) return 1.0;
  if (step == ZoomStep::In) {
    for (double level : kLevels) {
      if (level > current + kSame) return level;
    }
    return current < kMaxZoom ? kMaxZoom : current;
  }
  for (auto it = kLevels.rbegin(); it != kLevels.rend(); ++it) {
    if (*it < current - kSame) return *it;
  }
  return current > kMinZoom ? kMinZoom : current;
}

}  // namespace ombrel::platform
