/*
 * Computes window geometry in 64-bit physical pixels and narrows it to 32 bits only in the
 * results. One path gives a logical position for a window of the wanted size; the other first fits
 * the size to the work area, centres it the same way, then clamps the result. The functions share
 * no state.
 */
#include "platform/centring.h"

#include <algorithm>
#include <cmath>

namespace ombrel::platform {

LogicalPoint centred_position(const CentringInput& in) {
  // A zero, negative or NaN scale counts as 1, so the divisions below never divide by zero.
  const double scale = in.scale > 0 ? in.scale : 1.0;
  const auto physical = [&](double inner, double min, std::int32_t frame) {
    // The cast drops the scaled fraction before the frame is added: 333 at 1.5 with a 16-pixel
    // frame gives 499 + 16 = 515.
    return static_cast<std::int64_t>(std::max(inner, min) * scale) + frame;
  };
  const std::int64_t width = physical(in.inner_width, in.min_width, in.frame_width);
  const std::int64_t height = physical(in.inner_height, in.min_height, in.frame_height);
  // Integer division truncates toward zero, also when the window is wider than the area.
  const std::int64_t x = in.work_area.x + (in.work_area.width - width) / 2;
  const std::int64_t y = in.work_area.y + (in.work_area.height - height) / 2;
  return {static_cast<std::int32_t>(std::trunc(static_cast<double>(x) / scale)),
          static_cast<std::int32_t>(std::trunc(static_cast<double>(y) / scale))};
}

PixelPoint keep_inside(const PixelRect& window, const PixelRect& work_area) {
  const auto axis = [](std::int64_t at, std::int64_t size, std::int64_t start, std::int64_t span) {
    at = std::min(at, start + span - size);
    return static_cast<std::int32_t>(std::max(at, start));
  };
  return {axis(window.x, window.width, work_area.x, work_area.width),
          axis(window.y, window.height, work_area.y, work_area.height)};
}

PixelRect first_start_rect(const CentringInput& in) {
  const double scale = in.scale > 0 ? in.scale : 1.0;
  const auto axis = [&](double inner, double min, std::int32_t frame, std::int32_t span) {
    const std::int64_t wanted = static_cast<std::int64_t>(std::max(inner, min) * scale) + frame;
    const std::int64_t least = static_cast<std::int64_t>(min * scale) + frame;
    // The minimum is applied last, so it wins over the span: with least 940 and span 900 the
    // result is 940.
    return std::max(std::min(wanted, static_cast<std::int64_t>(span)), least);
  };
  const std::int64_t width = axis(in.inner_width, in.min_width, in.frame_width, in.work_area.width);
  const std::int64_t height =
      axis(in.inner_height, in.min_height, in.frame_height, in.work_area.height);
  // The same halves and logical round trip as `centred_position`.
  const auto at = [&](std::int32_t start, std::int32_t span, std::int64_t size) {
    const std::int64_t physical = start + (span - size) / 2;
    // At scale 1.5, physical 101 becomes logical 67 and comes back as 100.
    return static_cast<std::int32_t>(std::trunc(static_cast<double>(physical) / scale) * scale);
  };
  const PixelRect rect{at(in.work_area.x, in.work_area.width, width),
                       at(in.work_area.y, in.work_area.height, height),
                       static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
  // That rounding can land a pixel before the area's start, which this clamp corrects.
  const PixelPoint inside = keep_inside(rect, in.work_area);
  return {inside.x, inside.y, rect.width, rect.height};
}

}  // namespace ombrel::platform
