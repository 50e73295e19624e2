// Page zoom steps of the keyboard and the mouse wheel, as browsers take them.
#pragma once

namespace ombrel::platform {

enum class ZoomStep { In, Out, Reset };

inline constexpr double kMinZoom = 0.3;
inline constexpr double kMaxZoom = 3.0;

// The zoom level after one step from `current`: the next level of a fixed ladder (30 % to
// 300 %) up or down, 1 to reset. A level off the ladder goes to its nearest neighbour in the
// step's direction; at an end the level stays.
double next_zoom_level(double current, ZoomStep step);

}  // namespace ombrel::platform
