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
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

}  // namespace
}  // namespace ombrel::platform
