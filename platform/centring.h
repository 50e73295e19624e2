// Where a new window goes so that it sits in the middle of a monitor's work area.
#pragma once

#include <cstdint>

namespace ombrel::platform {

struct PixelRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

struct CentringInput {
  double inner_width = 0;  // logical
  double inner_height = 0;
  double min_width = 0;  // logical
  double min_height = 0;
  double scale = 1;               // physical pixels per logical pixel
  std::int32_t frame_width = 0;   // physical, whole frame (both borders)
  std::int32_t frame_height = 0;  // physical, title bar included
  PixelRect work_area;            // physical
};

struct LogicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Physical outer size: the inner size held within the minimum, scaled, plus the frame.
// Position: work-area origin plus half the spare room (truncated toward zero), then turned
// into logical pixels by the scale.
LogicalPoint centred_position(const CentringInput& in);

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The top-left that keeps `window` (physical) inside `work_area`: moved in from the right and
// bottom edges first, then from the left and top, so that a window larger than the area keeps
// its title bar and system menu on screen.
PixelPoint keep_inside(const PixelRect& window, const PixelRect& work_area);

// The first start's outer rectangle in physical pixels. The outer size of `centred_position`,
// shrunk to the work area on each axis where it is larger (never below the minimum inner size
// plus the frame), centred as `centred_position` centres (the logical round trip included), then
// kept inside: at 150 % on a 1080-line screen the 780-pixel-high window would reach below the
// task bar otherwise.
PixelRect first_start_rect(const CentringInput& in);

}  // namespace ombrel::platform
