#include <gtest/gtest.h>

#include <array>

#include "base/z85.h"

namespace {

using ombrel::base::z85_encode;

TEST(Z85, EncodesTheZeroMqVectors) {
  const std::array<std::uint8_t, 8> hello = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(hello), "HelloWorld");

  // A 16-byte key becomes 20 characters; the extremes use the first and last symbols.
  std::array<std::uint8_t, 16> key{};
  EXPECT_EQ(z85_encode(key), "00000000000000000000");
  key.fill(0xFF);
  EXPECT_EQ(z85_encode(key), "%nSc0%nSc0%nSc0%nSc0");
  EXPECT_EQ(z85_encode({}), "");
}

TEST(Z85, RejectsLengthsNotAMultipleOfFour) {
  const std::array<std::uint8_t, 5> five{};
  auto r = z85_encode(five);
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
