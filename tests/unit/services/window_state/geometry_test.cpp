/*
 * Checks the flag bits and the text form of saved window states, with no window or file involved.
 * States go through write_geometry and back through read_geometry, and the results are compared as
 * exact text or as whole values. The writer has one fixed form. The reader also takes arrays and
 * extra keys, but refuses the whole text when one entry is bad, so a caller gets either all the
 * states or an error.
 */
#include <gtest/gtest.h>

#include "services/window_state/geometry.h"

namespace ombrel::services::window_state {
namespace {

// Compared byte for byte with the writer's output, so the key order, the two-space indent and the
// lack of a final newline are all part of the form.
constexpr char kSample[] = R"({
  "main": {
    "width": 1475,
    "height": 975,
    "x": 226,
    "y": 47,
    "prev_x": 226,
    "prev_y": 47,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

TEST(GeometryFlags, RefusesBitsOutsideTheSixAspects) {
  // 0x3f is the six low bits. 64 is the first bit above them and is refused, not masked away; no
  // bits at all is a valid set.
  EXPECT_EQ(GeometryFlags::from_bits(0x3f)->bits, 0x3fu);
  EXPECT_EQ(GeometryFlags::from_bits(0)->bits, 0u);
  EXPECT_EQ(GeometryFlags::from_bits(64).error(), "Invalid state flags bits: 64");
  EXPECT_EQ(GeometryFlags::from_bits(0xffffffffu).error(), "Invalid state flags bits: 4294967295");
}

// ALL is every aspect and nothing more: the 63 pages send for "everything", and the set a
// created window is restored with and the exit saves.
TEST(GeometryFlags, AllIsExactlyTheSixAspects) {
  EXPECT_EQ(GeometryFlags::ALL, 0x3fu);
  const GeometryFlags all{GeometryFlags::ALL};
  for (const std::uint32_t aspect :
       {GeometryFlags::SIZE, GeometryFlags::POSITION, GeometryFlags::MAXIMIZED,
        GeometryFlags::VISIBLE, GeometryFlags::DECORATIONS, GeometryFlags::FULLSCREEN}) {
    EXPECT_TRUE(all.has(aspect)) << aspect;
    EXPECT_TRUE(GeometryFlags::from_bits(aspect)) << aspect;
  }
}

TEST(WindowGeometryText, WritesTheExactFileForm) {
  // The values follow the key order of the sample: width, height, x, y, prev_x, prev_y, maximized,
  // visible, decorated, fullscreen. The array form in the file uses the same order.
  GeometryMap states{{"main", {1475, 975, 226, 47, 226, 47, false, true, true, false}}};
  EXPECT_EQ(write_geometry(states), kSample);
  EXPECT_EQ(write_geometry({}), "{}");
  // Labels are JSON strings; negative positions are plain numbers.
  GeometryMap odd{{"a\"b", {1, 2, -3, -4, 5, 6, true, false, false, true}}};
  const std::string text = write_geometry(odd);
  EXPECT_NE(text.find("  \"a\\\"b\": {\n    \"width\": 1,"), std::string::npos);
  EXPECT_EQ(read_geometry(text)->at("a\"b"), odd.at("a\"b"));
}

TEST(WindowGeometryText, ReadsObjectsArraysAndIgnoresExtraKeys) {
  auto states = read_geometry(kSample);
  ASSERT_TRUE(states) << states.error();
  EXPECT_EQ(states->at("main"),
            (WindowGeometry{1475, 975, 226, 47, 226, 47, false, true, true, false}));

  // One file may mix both forms. Unknown keys are passed over whatever their type, here a string
  // and an array.
  auto mixed = read_geometry(R"({"main": [10, 20, -30, 40, 50, 60, true, false, false, true],
    "other": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
              "maximized": false, "visible": true, "decorated": true, "fullscreen": false,
              "monitor": "DP-1", "extra": [1, 2]}})");
  ASSERT_TRUE(mixed) << mixed.error();
  EXPECT_EQ(mixed->at("main"), (WindowGeometry{10, 20, -30, 40, 50, 60, true, false, false, true}));
  EXPECT_EQ(mixed->at("other").width, 1u);
}

// The marker of a position no display told: written only when set, after the ten keys that
// every reader needs; only a true counts.
TEST(WindowGeometryText, AnUnknownPositionIsAnExtraKey) {
  WindowGeometry g{800, 600, 0, 0, 0, 0, false, true, true, false};
  g.position_unknown = true;
  const std::string text = write_geometry({{"main", g}});
  EXPECT_NE(text.find("    \"fullscreen\": false,\n    \"position_unknown\": true\n  }"),
            std::string::npos)
      << text;
  // Equality with `g` includes the marker, so this fails if reading drops it.
  EXPECT_EQ(read_geometry(text)->at("main"), g);
  g.position_unknown = false;
  EXPECT_EQ(write_geometry({{"main", g}}).find("position_unknown"), std::string::npos);
  const char* ten = R"("width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
                       "maximized": false, "visible": true, "decorated": true, "fullscreen": false)";
  // A 1 or the string `true` leaves the flag unset, yet the entry still loads: unlike the ten
  // required keys, a wrong type here does not refuse the file.
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {R"(, "position_unknown": true)", true},
      {R"(, "position_unknown": false)", false},
      {R"(, "position_unknown": 1)", false},
      {R"(, "position_unknown": "true")", false},
  };
  for (const auto& [extra, unknown] : cases) {
    SCOPED_TRACE(extra);
    auto states = read_geometry(std::string(R"({"main": {)") + ten + extra + "}}");
    ASSERT_TRUE(states) << states.error();
    EXPECT_EQ(states->at("main").position_unknown, unknown);
  }
}

TEST(WindowGeometryText, RefusesTheWholeFileForOneBadState) {
  // Widths are unsigned 32-bit, so -1 and 4294967296 (2^32) are out of range. Positions are signed
  // 32-bit, so 2147483648 (2^31) is one too many for x. Arrays need exactly ten values, and
  // neither fractions nor numbers in place of flags are converted.
  const char* bad[] = {
      // "fullscreen" missing
      R"({"main": {"width": 1, "height": 2, "x": 3, "y": 4, "prev_x": 5, "prev_y": 6,
                   "maximized": false, "visible": true, "decorated": true}})",
      R"({"main": [1, 2, 3, 4, 5, 6, true, true, true]})",           // nine values
      R"({"main": [1, 2, 3, 4, 5, 6, true, true, true, true, 1]})",  // eleven
      R"({"main": [-1, 2, 3, 4, 5, 6, true, true, true, true]})",    // negative width
      R"({"main": [4294967296, 2, 3, 4, 5, 6, true, true, true, true]})",
      R"({"main": [1, 2, 2147483648, 4, 5, 6, true, true, true, true]})",
      R"({"main": [1.5, 2, 3, 4, 5, 6, true, true, true, true]})",
      R"({"main": [1, 2, 3, 4, 5, 6, 1, true, true, true]})",  // number for a flag
      R"({"main": "1x2"})",
      R"([])",
      R"({"main": [1, 2, 3, 4, 5, 6, true, true, true, true]} trailing)",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(read_geometry(text)) << text;
  // A good entry beside a bad one does not survive either.
  EXPECT_FALSE(read_geometry(R"({"a": [1, 2, 3, 4, 5, 6, true, true, true, true], "b": {}})"));
}

TEST(WindowGeometry, DefaultStateIsNoSavedState) {
  EXPECT_TRUE(WindowGeometry{}.is_default());
  // One changed field is enough to make a state count as saved. `visible` starts out true, so
  // clearing it is a change.
  WindowGeometry g;
  g.visible = false;
  EXPECT_FALSE(g.is_default());
}

}  // namespace
}  // namespace ombrel::services::window_state
