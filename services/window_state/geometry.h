// The saved state of a window and the text form of the window-state file.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace ombrel::services::window_state {

inline constexpr char kFileName[] = ".window-state.json";

// The aspects of a window to save or restore.
struct GeometryFlags {
  static constexpr std::uint32_t SIZE = 0x01;
  static constexpr std::uint32_t POSITION = 0x02;
  static constexpr std::uint32_t MAXIMIZED = 0x04;
  static constexpr std::uint32_t VISIBLE = 0x08;
  static constexpr std::uint32_t DECORATIONS = 0x10;
  static constexpr std::uint32_t FULLSCREEN = 0x20;
  static constexpr std::uint32_t ALL =
      SIZE | POSITION | MAXIMIZED | VISIBLE | DECORATIONS | FULLSCREEN;

  std::uint32_t bits = ALL;

  // Refuses any bit outside ALL: "Invalid state flags bits: <value>".
  static std::expected<GeometryFlags, std::string> from_bits(std::uint32_t value);
  bool has(std::uint32_t flag) const { return (bits & flag) != 0; }
};

// Sizes and positions in physical pixels; x/y are the frame's top-left corner.
struct WindowGeometry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  // The display server told no position when the state was taken (Wayland), so x to prev_y
  // are nobody's and never put back. Written as the extra key "position_unknown" only when
  // set: readers of the ten keys ignore it, and the file of a display that tells positions
  // is what it always was.
  bool position_unknown = false;

  bool operator==(const WindowGeometry&) const = default;
  // All fields at their defaults: no saved state.
  bool is_default() const { return *this == WindowGeometry{}; }
};

using GeometryMap = std::map<std::string, WindowGeometry, std::less<>>;

// Reads the file's content: an object of label -> state, each state an object with all ten
// keys (and "position_unknown" if there; others ignored) or an array of the ten values in
// order.
std::expected<GeometryMap, std::string> read_geometry(std::string_view text);
// The file's content: two-space indent, ": " after keys, no final line break; "{}" if empty.
std::string write_geometry(const GeometryMap& states);

}  // namespace ombrel::services::window_state
