/*
 * Checks encoding and decoding against fixed pairs, then the exact error text for malformed input.
 * The decoder is strict: padding is required, whitespace is refused, and the message names the
 * first fault.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"

namespace {

using ombrel::base::base64_decode;
using ombrel::base::base64_encode;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// The last two pairs reach the symbols for 62 and 63, which are + and / here, not the URL-safe -
// and _.
TEST(Base64, RoundTripsRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(bytes(plain)), encoded);
    auto decoded = base64_decode(encoded);
    // The error is read only when the assertion fails, as error() is not valid on a success.
    ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error();
    EXPECT_EQ(*decoded, bytes(plain)) << encoded;
  }
}

TEST(Base64, RejectsWithTheFirstFault) {
  // Symbols are given as decimal byte values and offsets count from 0, so 95 at 7 is the
  // underscore after "UPDATER". In "Zh==", h stands for 33, binary 100001; the first byte takes
  // its upper two bits and the lower four, 0001, should be zero. In "Zm9=", 9 stands for 61,
  // binary 111101, which leaves 01 over.
  const std::pair<std::string_view, std::string_view> cases[] = {
      // The configured placeholder key fails at its first underscore.
      {"UPDATER_PUBLIC_KEY_IS_A_PLACEHOLDER_", "Invalid symbol 95, offset 7."},
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      {" Zm9v", "Invalid symbol 32, offset 0."},
      {"Zm-v", "Invalid symbol 45, offset 2."},
      {"Zm9_Zm9v", "Invalid symbol 95, offset 3."},
      // Padding in the middle, too early in a group, or followed by a symbol.
      {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
      {"Z===", "Invalid symbol 61, offset 1."},
      {"====", "Invalid symbol 61, offset 0."},
      {"Zm9v=", "Invalid symbol 61, offset 4."},
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zg===", "Invalid symbol 61, offset 2."},
      {"Zm9vYg===", "Invalid symbol 61, offset 6."},
      // One symbol cannot hold a byte.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      // Missing or short padding.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9vYg", "Invalid padding"},
      // Non-zero bits after the last byte.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5."},
  };
  for (const auto& [text, error] : cases) {
    auto decoded = base64_decode(text);
    ASSERT_FALSE(decoded.has_value()) << text;
    EXPECT_EQ(decoded.error(), error) << text;
  }
}

}  // namespace
