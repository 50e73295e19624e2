#include <gtest/gtest.h>

#include <array>

#include "base/os_random.h"

TEST(OsRandom, FillsBuffer) {
  std::array<std::uint8_t, 64> a{}, b{};
  ASSERT_TRUE(ombrel::base::os_random(a).has_value());
  ASSERT_TRUE(ombrel::base::os_random(b).has_value());
  EXPECT_NE(a, b);
}
