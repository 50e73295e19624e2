/*
 * Checks window placement arithmetic on literal numbers, without a real window. centred_position
 * answers in logical units while keep_inside and first_start_rect answer in physical pixels, so
 * expected values cannot be copied between the tables. The tables pin exact results, truncation
 * included, and the last test sweeps scales and areas for one property: the window stays within
 * the work area.
 */
#include <gtest/gtest.h>

#include "platform/centring.h"

namespace ombrel::platform {
namespace {

struct CentreCase {
  const char* name;
  // In order: inner width and height, their minimum, the scale, what the frame adds to width and
  // height, the work area. Sizes are logical, frame and area physical, so at 1.5 the outer width
  // is 1180 * 1.5 + 16 = 1786.
  CentringInput in;
  // Logical, though the area is physical: at scale 2 the pixel position 740, 300 becomes 370, 150.
  LogicalPoint want;
};

class CentringTest : public ::testing::TestWithParam<CentreCase> {};

TEST_P(CentringTest, PlacesTheWindowInTheMiddleOfTheWorkArea) {
  const auto& c = GetParam();
  const LogicalPoint got = centred_position(c.in);
  EXPECT_EQ(got.x, c.want.x) << c.name;
  EXPECT_EQ(got.y, c.want.y) << c.name;
}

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
        // GoogleTest accepts only letters, digits and underscores here, and the results must still
        // differ: "scale 1.5" becomes scale_1_5. The cast is needed because isalnum is undefined
        // for a negative char.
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

// A window larger than the area keeps its top left corner visible: the bottom would fit at 1040 -
// 1215 = -175, yet y is 0. Otherwise the far edge is the limit, as in 1920 - 400 = 1520.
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

struct FirstStartCase {
  const char* name;
  CentringInput in;
  // Position and size in pixels, unlike the logical point in CentreCase.
  PixelRect want;
};

// The position passes through whole logical units, which can cost a pixel: at 150 % (1920 - 1786)
// / 2 = 67, 67 / 1.5 truncates to 44, and 44 * 1.5 = 66.
TEST(FirstStartRect, ShrinksToTheWorkAreaAndCentresAsBeforeWhenItFits) {
  const FirstStartCase cases[] = {
      // Fits: the same place as the centring alone (362, 110), the full size.
      {"full hd at 100 %",
       {1180, 780, 380, 560, 1, 16, 39, {0, 0, 1920, 1040}},
       {362, 110, 1196, 819}},
      // 150 % on 1920 x 1080 with a task bar: 1786 x 1209 is taller than the 1040 lines.
      {"full hd at 150 %",
       {1180, 780, 380, 560, 1.5, 16, 39, {0, 0, 1920, 1040}},
       {66, 0, 1786, 1040}},
      {"150 % without task bar",
       {1180, 780, 380, 560, 1.5, 16, 39, {0, 0, 1920, 1080}},
       {66, 0, 1786, 1080}},
      // Wider and taller: both shrink, the logical round trip rounds -1546 to -1545.
      {"125 % on an offset area",
       {1180, 780, 380, 560, 1.25, 16, 39, {-1600, 48, 1400, 852}},
       {-1600, 48, 1400, 852}},
      {"125 % fitting in width",
       {1180, 780, 380, 560, 1.25, 16, 39, {-1600, 48, 1600, 852}},
       {-1545, 48, 1491, 852}},
      // Not below the minimum (1120 + 39 lines at 200 %): the title bar stays on screen.
      {"minimum taller than the area",
       {1180, 780, 380, 560, 2, 16, 39, {0, 0, 1920, 1040}},
       {0, 0, 1920, 1159}},
      // The inner size is held within the minimum first, as in the centring.
      {"inner below minimum",
       {300, 500, 380, 560, 1, 0, 0, {0, 0, 1000, 1000}},
       {310, 220, 380, 560}},
  };
  for (const auto& c : cases) {
    const PixelRect got = first_start_rect(c.in);
    EXPECT_EQ(got.x, c.want.x) << c.name;
    EXPECT_EQ(got.y, c.want.y) << c.name;
    EXPECT_EQ(got.width, c.want.width) << c.name;
    EXPECT_EQ(got.height, c.want.height) << c.name;
  }
}

TEST(FirstStartRect, StaysInsideEveryAreaTheMinimumFits) {
  const double scales[] = {1, 1.25, 1.5, 1.75, 2, 2.25, 3};
  const PixelRect areas[] = {{0, 0, 1920, 1040}, {0, 0, 1366, 728},   {-1920, 48, 1920, 1032},
                             {0, 0, 3840, 2100}, {100, 0, 1280, 984}, {0, 0, 2560, 1392}};
  for (const double scale : scales) {
    for (const auto& area : areas) {
      const CentringInput in{1180, 780, 380, 560, scale, 24, 59, area};
      const PixelRect got = first_start_rect(in);
      // The smallest outer size. These scales give whole products, so the cast drops nothing; a
      // scale that gives fractions would have to round as first_start_rect does.
      const std::int64_t least_w = static_cast<std::int64_t>(380 * scale) + 24;
      const std::int64_t least_h = static_cast<std::int64_t>(560 * scale) + 59;
      // A window held to its minimum cannot stay inside a smaller area, so such pairs are skipped:
      // at scale 2 the height is 1120 + 59 = 1179, too much for 1040 lines. At 1.75 it is 980 + 59
      // = 1039 and still counts.
      if (least_w > area.width || least_h > area.height) continue;
      EXPECT_GE(got.x, area.x) << scale << " " << area.width;
      EXPECT_GE(got.y, area.y) << scale << " " << area.height;
      EXPECT_LE(got.x + got.width, area.x + area.width) << scale << " " << area.width;
      EXPECT_LE(got.y + got.height, area.y + area.height) << scale << " " << area.height;
    }
  }
}

}  // namespace
}  // namespace ombrel::platform
