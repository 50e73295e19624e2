/*
 * Checks the UTF-8 and UTF-16 conversions with hand-picked boundary cases, a table of ill-formed
 * input and sweeps over whole ranges. The strict conversions hold no value on bad input, while the
 * lossy decoder and the length count accept ill-formed bytes too. One ill-formed table feeds both
 * the strict and the lossy test, and the lossy text, decoded strictly, is the reference for the
 * length count.
 */
#include <gtest/gtest.h>

#include "base/utf.h"

namespace {

using ombrel::base::utf16_length;
using ombrel::base::utf16_to_utf8;
using ombrel::base::utf8_lossy;
using ombrel::base::utf8_to_utf16;

TEST(Utf, ConvertsWellFormedTextBothWays) {
  // The cases sit on the edges where the encoded length changes, and on both sides of the
  // surrogate gap (U+D7FF and U+E000).
  const std::pair<std::string_view, std::u16string_view> cases[] = {
      {"", u""},
      {"token", u"token"},
      {"\x7f", u"\x7f"},
      {"\xc2\x80", u"\x0080"},
      {"한국어", u"한국어"},
      {"\xef\xbf\xbf", u"\xffff"},
      {"\xed\x9f\xbf", u"\xd7ff"},
      {"\xee\x80\x80", u"\xe000"},
      {"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
      {"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
  };
  for (const auto& [utf8, utf16] : cases) {
    EXPECT_EQ(utf8_to_utf16(utf8).value(), utf16) << utf8;
    EXPECT_EQ(utf16_to_utf8(utf16).value(), utf8) << utf8;
    EXPECT_EQ(utf16_length(utf8), utf16.size()) << utf8;
    EXPECT_EQ(utf8_lossy(utf8), utf8);
  }
}

// Ill-formed UTF-8, and its lossy form: one U+FFFD per maximal ill-formed subpart.
constexpr std::pair<std::string_view, std::string_view> kIllFormed[] = {
    {"\x80", "\uFFFD"},
    {"a\xbf"
     "b",
     "a\uFFFD"
     "b"},
    {"\xc0\xaf", "\uFFFD\uFFFD"},  // overlong '/'
    {"\xc1\xbf", "\uFFFD\uFFFD"},
    {"\xe0\x80\xaf", "\uFFFD\uFFFD\uFFFD"},  // overlong, 3 bytes
    {"\xf0\x80\x80\xaf", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
    {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
    {"\xf5\x80\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
    {"\xff", "\uFFFD"},
    {"\xe2\x82", "\uFFFD"},  // truncated: one subpart
    {"\xe2\x82x", "\uFFFDx"},
    {"\xf0\x9f\x98", "\uFFFD"},
    {"\xf0\x9f\x98"
     "a\xf0\x9f\x98\x80",
     "\uFFFDa\U0001F600"},
    {"\xe2\x28\xa1", "\uFFFD(\uFFFD"},
};

TEST(Utf, StrictDecodingRejectsIllFormedUtf8) {
  for (const auto& [bad, lossy] : kIllFormed) {
    EXPECT_FALSE(utf8_to_utf16(bad).has_value()) << testing::PrintToString(bad);
  }
}

TEST(Utf, LossyDecodingReplacesMaximalSubparts) {
  for (const auto& [bad, lossy] : kIllFormed) {
    EXPECT_EQ(utf8_lossy(bad), lossy) << testing::PrintToString(bad);
    // The count must treat each replacement as one unit: F0 9F 98, 'a', F0 9F 98 80 gives U+FFFD,
    // 'a' and a surrogate pair, so 4.
    EXPECT_EQ(utf16_length(bad), utf8_to_utf16(lossy).value().size())
        << testing::PrintToString(bad);
  }
}

TEST(Utf, RejectsUnpairedSurrogates) {
  const std::u16string_view cases[] = {
      u"\xd800",
      u"\xdc00",
      u"a\xd83d",
      u"\xde00\xd83d",
      u"\xd83d"
      "a",
      u"\xd800\xd800",
  };
  for (auto text : cases) EXPECT_FALSE(utf16_to_utf8(text).has_value());
}

std::u16string utf16_of(char32_t cp) {
  if (cp < 0x10000) return std::u16string(1, static_cast<char16_t>(cp));
  // For U+1F600 the offset is 0xF600: its top bits give 0x3D and so D83D, its low ten bits give
  // 0x200 and so DE00.
  return {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
          static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
}

TEST(Utf, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Jumps over D800 to DFFF, which are not scalar values; the encoder rejects them when
    // unpaired, so the next assertion would fail.
    if (cp == 0xD800) cp = 0xE000;
    const std::u16string units = utf16_of(cp);
    const auto utf8 = utf16_to_utf8(units);
    ASSERT_TRUE(utf8.has_value()) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(utf8->size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u);
    ASSERT_EQ(utf8_to_utf16(*utf8).value(), units) << std::hex << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(utf16_length(*utf8), units.size());
  }
}

// Over every input of one or two bytes: strict decoding accepts exactly what the lossy
// decoder leaves unchanged, and the length count agrees with the lossy text.
TEST(Utf, StrictAndLossyAgreeOnShortInputs) {
  for (unsigned n = 0; n < 0x10100; ++n) {
    std::string bytes;
    if (n < 0x100) {
      bytes = {static_cast<char>(n)};
    } else {
      // Subtracting 0x100 makes the pairs start at 00 00 and leaves the low byte as it was: n =
      // 0xC380 gives C2 80.
      bytes = {static_cast<char>((n - 0x100) >> 8), static_cast<char>(n & 0xFF)};
    }
    const auto strict = utf8_to_utf16(bytes);
    const std::string lossy = utf8_lossy(bytes);
    ASSERT_EQ(strict.has_value(), lossy == bytes) << testing::PrintToString(bytes);
    ASSERT_EQ(utf16_length(bytes), utf8_to_utf16(lossy).value().size());
  }
}

}  // namespace
