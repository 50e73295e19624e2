/*
 * Converts between the window-state text and the map of geometries, and checks raw flag bits.
 * Reading is strict: read_geometry parses the text without exceptions, passes each value to
 * read_state and gives up at the first bad state, so a caller gets the full map or an error.
 * read_state brings both accepted forms into one table of ten pointers before converting them.
 * Writing spells out its own keys, so a new or renamed field has to change in both directions.
 */
#include "services/window_state/geometry.h"

#include <array>
#include <limits>

#include <nlohmann/json.hpp>

namespace ombrel::services::window_state {

namespace {

using Json = nlohmann::json;

// read_state picks values by these indices: 0 to 5 are numbers, 6 to 9 booleans. Reordering the
// names alone would read one field into another.
constexpr std::array<const char*, 10> kKeys = {"width",     "height",    "x",         "y",
                                               "prev_x",    "prev_y",    "maximized", "visible",
                                               "decorated", "fullscreen"};

// Converts only a number that fits Int, so nothing wraps. 4294967295 is good for "width" but
// refused for "x", whose limit is 2147483647; -5 is good for "x" but not for "width". A fraction,
// even 800.0, matches neither branch and is an error.
template <class Int>
std::expected<Int, std::string> integer(const Json& v, const char* key) {
  // Tested first because is_number_integer() also holds for unsigned values, and one above the
  // int64 range would change when read as signed.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return static_cast<Int>(n);
    }
  } else if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        n <= static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
      return static_cast<Int>(n);
    }
  }
  return std::unexpected(std::string("invalid value for \"") + key + "\"");
}

constexpr char kPositionUnknown[] = "position_unknown";

std::expected<bool, std::string> boolean(const Json& v, const char* key) {
  if (!v.is_boolean()) return std::unexpected(std::string("invalid value for \"") + key + "\"");
  return v.get<bool>();
}

std::expected<WindowGeometry, std::string> read_state(const Json& state) {
  std::array<const Json*, 10> values{};
  if (state.is_array()) {
    if (state.size() != values.size()) return std::unexpected("a state needs ten values");
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = &state[i];
  } else if (state.is_object()) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      auto it = state.find(kKeys[i]);
      if (it == state.end())
        return std::unexpected(std::string("missing field `") + kKeys[i] + "`");
      values[i] = &*it;
    }
  } else {
    return std::unexpected("a state is an object or an array");
  }
  WindowGeometry g;
  auto width = integer<std::uint32_t>(*values[0], kKeys[0]);
  auto height = integer<std::uint32_t>(*values[1], kKeys[1]);
  auto x = integer<std::int32_t>(*values[2], kKeys[2]);
  auto y = integer<std::int32_t>(*values[3], kKeys[3]);
  auto prev_x = integer<std::int32_t>(*values[4], kKeys[4]);
  auto prev_y = integer<std::int32_t>(*values[5], kKeys[5]);
  auto maximized = boolean(*values[6], kKeys[6]);
  auto visible = boolean(*values[7], kKeys[7]);
  auto decorated = boolean(*values[8], kKeys[8]);
  auto fullscreen = boolean(*values[9], kKeys[9]);
  // The list follows the key order, so of several bad values the first in kKeys is the one
  // reported.
  for (const std::string* error :
       {width ? nullptr : &width.error(), height ? nullptr : &height.error(),
        x ? nullptr : &x.error(), y ? nullptr : &y.error(), prev_x ? nullptr : &prev_x.error(),
        prev_y ? nullptr : &prev_y.error(), maximized ? nullptr : &maximized.error(),
        visible ? nullptr : &visible.error(), decorated ? nullptr : &decorated.error(),
        fullscreen ? nullptr : &fullscreen.error()}) {
    if (error) return std::unexpected(*error);
  }
  g.width = *width;
  g.height = *height;
  g.x = *x;
  g.y = *y;
  g.prev_x = *prev_x;
  g.prev_y = *prev_y;
  g.maximized = *maximized;
  g.visible = *visible;
  g.decorated = *decorated;
  g.fullscreen = *fullscreen;
  // The array form has no place for the extra key, so its position always counts as known.
  if (state.is_object()) {
    // Anything but true is an older writer's or a stranger's: the position counts.
    auto it = state.find(kPositionUnknown);
    g.position_unknown = it != state.end() && it->is_boolean() && it->get<bool>();
  }
  return g;
}

}  // namespace

std::expected<GeometryFlags, std::string> GeometryFlags::from_bits(std::uint32_t value) {
  // 0 passes and selects nothing; 65 (0x41) is refused because 0x40 is not in ALL.
  if ((value & ~ALL) != 0)
    return std::unexpected("Invalid state flags bits: " + std::to_string(value));
  return GeometryFlags{value};
}

std::expected<GeometryMap, std::string> read_geometry(std::string_view text) {
  Json root = Json::parse(text, nullptr, false);
  if (root.is_discarded()) return std::unexpected("the window state is not JSON");
  if (!root.is_object()) return std::unexpected("the window state is not an object");
  GeometryMap states;
  for (const auto& [label, state] : root.items()) {
    auto g = read_state(state);
    // The label leads the message, as in "main: missing field `x`".
    if (!g) return std::unexpected(label + ": " + g.error());
    states.insert_or_assign(label, *g);
  }
  return states;
}

std::string write_geometry(const GeometryMap& states) {
  if (states.empty()) return "{}";
  auto text = [](const std::string& s) {
    // By default dump() throws on invalid UTF-8; `replace` writes U+FFFD for it, so an odd label
    // cannot stop a save.
    return Json(s).dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string out = "{";
  bool first = true;
  // The map is sorted by label, so equal states give equal text.
  for (const auto& [label, g] : states) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "  " + text(label) + ": {\n";
    out += "    \"width\": " + std::to_string(g.width) + ",\n";
    out += "    \"height\": " + std::to_string(g.height) + ",\n";
    out += "    \"x\": " + std::to_string(g.x) + ",\n";
    out += "    \"y\": " + std::to_string(g.y) + ",\n";
    out += "    \"prev_x\": " + std::to_string(g.prev_x) + ",\n";
    out += "    \"prev_y\": " + std::to_string(g.prev_y) + ",\n";
    out += std::string("    \"maximized\": ") + flag(g.maximized) + ",\n";
    out += std::string("    \"visible\": ") + flag(g.visible) + ",\n";
    out += std::string("    \"decorated\": ") + flag(g.decorated) + ",\n";
    // No comma here: the optional key below brings its own, and JSON allows none after the last
    // value.
    out += std::string("    \"fullscreen\": ") + flag(g.fullscreen);
    if (g.position_unknown) out += std::string(",\n    \"") + kPositionUnknown + "\": true";
    out += "\n";
    out += "  }";
  }
  out += "\n}";
  return out;
}

}  // namespace ombrel::services::window_state
