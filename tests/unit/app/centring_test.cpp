/*
 * Checks two window placement calculations: centring a window in a monitor's work area, and
 * pulling a window back so that its top-left corner lies in that area. The first runs as a
 * parameterised suite, one gtest case per monitor layout, and expects logical coordinates. The
 * second loops over a table of pixel rectangles inside a single test.
 */
#include <gtest/gtest.h>

#include "platform/centring.h"

namespace ombrel::platform {
namespace {

struct CentreCase {
  const char* name;
  CentringInput in;
  LogicalPoint want;
};

class CentringTest : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentringTest, PlacesTheWindowInTheMiddleOfTheWorkArea) {
  const auto& c = GetParam();
  const LogicalPoint got = centred_position(c.in);
  EXPECT_EQ(got.x, c.want.x) << c.name;
  EXPECT_EQ(got.y, c.want.y) << c.name;
}

// The 16 and 39 are physical pixels added after scaling: at scale 1.5 the width is 1180 * 1.5 + 16
// = 1786. The area's origin is added to half the gap, so an area starting at -1920 gives -1920 +
// (1920 - 1180) / 2 = -1550.
INSTANTIATE_TEST_SUITE_P(
    Monitors, CentringTest,
    ::testing::Values(
        // (1920 - 1196) / 2 = 362; (1040 - 819) / 2 = 110.5 -> 110
        CentreCase{"full hd with taskbar",
                   {1180, 780, 380, 560, 1, 16, 39, {0, 0, 1920, 1040}},
                   {362, 110}},
        // physical 1786 x 1209 in 2880 x 1560: 547, 175 -> logical 364, 116
        CentreCase{"scale 1.5", {1180, 780, 380, 560, 1.5, 16, 39, {0, 0, 2880, 1560}}, {364, 116}},
        CentreCase{"scale 2", {1180, 780, 380, 560, 2, 0, 0, {0, 0, 3840, 2160}}, {370, 150}},
        // Larger than the area: (1025 - 1180) / 2 = -77.5 truncates toward zero to -77.
        CentreCase{"window wider than area",
                   {1180, 780, 380, 560, 1, 0, 0, {0, 0, 1025, 601}},
                   {-77, -89}},
        CentreCase{"work area offset",
                   {1180, 780, 380, 560, 1, 0, 0, {-1920, 40, 1920, 1040}},
                   {-1550, 170}},
        // The inner size is held within the minimum first.
        CentreCase{
            "inner below minimum", {300, 500, 380, 560, 1, 0, 0, {0, 0, 1000, 1000}}, {310, 220}}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (char& ch : n) {
        // gtest accepts only letters, digits and underscores here, and case names must still
        // differ after the replacement. The cast is needed because isalnum is undefined for a
        // negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

struct KeepInsideCase {
  const char* name;
  PixelRect window;
  PixelRect area;
  PixelPoint want;
};

// A window past the far edges is pulled back, 1920 - 400 = 1520. When it is larger than the area,
// the left and top edges win, so x is 0 and not 1200 - 1334 = -134.
TEST(KeepInside, MovesTheTopLeftIntoTheWorkArea) {
  const KeepInsideCase cases[] = {
      {"already inside", {362, 110, 1196, 819}, {0, 0, 1920, 1040}, {362, 110}},
      // 150 % on 1920 x 1080: 1794 x 1215 centred at (63, -88) would hide the title bar.
      {"taller than the area", {63, -88, 1794, 1215}, {0, 0, 1920, 1040}, {63, 0}},
      {"larger both ways", {-77, -89, 1334, 1209}, {0, 0, 1200, 1000}, {0, 0}},
      {"past the right and bottom", {1800, 1000, 400, 300}, {0, 0, 1920, 1040}, {1520, 740}},
      {"left of an offset area", {-2000, 10, 800, 600}, {-1920, 40, 1920, 1040}, {-1920, 40}},
      {"taskbar on top", {100, 0, 800, 600}, {0, 48, 1600, 952}, {100, 48}},
      {"exactly the area", {0, 0, 1600, 1000}, {0, 0, 1600, 1000}, {0, 0}},
  };
  for (const auto& c : cases) {
    const PixelPoint got = keep_inside(c.window, c.area);
    EXPECT_EQ(got.x, c.want.x) << c.name;
    EXPECT_EQ(got.y, c.want.y) << c.name;
  }
}

}  // namespace
}  // namespace ombrel::platform
