#include <gtest/gtest.h>

#include <algorithm>

#include "base/semver.h"

namespace {

using ombrel::base::parse_semver;
using ombrel::base::SemVer;

SemVer v(std::string_view text) {
  auto r = parse_semver(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
  return r.value_or(SemVer{});
}

TEST(SemVer, ParsesAndPrintsValidVersions) {
  const std::string_view cases[] = {
      "0.0.0",
      "1.2.3",
      "10.20.30",
      "1.1.2-prerelease+meta",
      "1.0.0-alpha.beta.1",
      "1.0.0-0A.is.legal",
      "1.0.0-x-y-z.--",
      "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
      "1.0.0+001",
      "18446744073709551615.0.0",
      "1.2.3----RC-SNAPSHOT.12.9.1--.12+788",
  };
  for (auto text : cases) EXPECT_EQ(v(text).to_string(), text);

  const SemVer parts = v("1.2.3-rc.1+linux.x64");
  EXPECT_EQ(parts.major, 1u);
  EXPECT_EQ(parts.minor, 2u);
  EXPECT_EQ(parts.patch, 3u);
  EXPECT_EQ(parts.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parts.build, (std::vector<std::string>{"linux", "x64"}));
}

TEST(SemVer, RejectsInvalidVersions) {
  const std::string_view cases[] = {
      "",           "1",
      "1.2",        "1.2.3.4",
      "01.2.3",     "1.02.3",
      "1.2.03",     "1.2.3-",
      "1.2.3+",     "1.2.3-01",
      "1.2.3-a..b", "1.2.3+a..b",
      "1.2.3-a_b",  "1.2.3+a+b",
      " 1.2.3",     "1.2.3 ",
      "v1.2.3",     "1.2.-3",
      "+1.2.3",     "1.2.3-é",
      "a.b.c",      "18446744073709551616.0.0",
      "1..3",
  };
  for (auto text : cases) EXPECT_FALSE(parse_semver(text).has_value()) << text;
}

TEST(SemVer, StripsLeadingVsOnlyWhenAsked) {
  EXPECT_EQ(parse_semver("v1.2.0", true).value(), v("1.2.0"));
  EXPECT_EQ(parse_semver("vvv1.2.0-rc.1", true).value(), v("1.2.0-rc.1"));
  EXPECT_FALSE(parse_semver("V1.2.0", true).has_value());
  EXPECT_FALSE(parse_semver("v", true).has_value());
  EXPECT_FALSE(parse_semver("v1.2.0").has_value());
}

TEST(SemVer, EqualityCoversBuildMetadata) {
  EXPECT_EQ(v("1.2.3-a+b"), v("1.2.3-a+b"));
  EXPECT_NE(v("1.2.3+b"), v("1.2.3+c"));
  EXPECT_NE(v("1.2.3+b"), v("1.2.3"));
  EXPECT_NE(v("1.2.3-a"), v("1.2.3"));
}

TEST(SemVer, PrecedenceFollowsTheStandardChain) {
  // Each one ranks strictly below the next.
  const std::string_view chain[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.1",
      "1.1.0",       "2.0.0",         "10.0.0",
  };
  for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
    EXPECT_EQ(precedence(v(chain[i]), v(chain[i + 1])), std::strong_ordering::less)
        << chain[i] << " < " << chain[i + 1];
    EXPECT_EQ(precedence(v(chain[i + 1]), v(chain[i])), std::strong_ordering::greater);
  }
  // Long numeric identifiers compare by value, and numbers rank below words.
  EXPECT_EQ(precedence(v("1.0.0-99999999999999999999"), v("1.0.0-100000000000000000000")),
            std::strong_ordering::less);
  EXPECT_EQ(precedence(v("1.0.0-999"), v("1.0.0-0a")), std::strong_ordering::less);
  EXPECT_EQ(precedence(v("1.0.0-B"), v("1.0.0-a")), std::strong_ordering::less);
  // Build metadata does not count for precedence.
  EXPECT_EQ(precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
}

TEST(SemVer, TotalOrderBreaksTiesOnBuildMetadata) {
  const std::pair<std::string_view, std::string_view> less[] = {
      {"1.0.0", "1.0.0+a"},      {"1.0.0+a", "1.0.0+b"},   {"1.0.0+2", "1.0.0+10"},
      {"1.0.0+9", "1.0.0+a"},    {"1.0.0+a", "1.0.0+a.b"}, {"1.0.0+1", "1.0.0+01"},
      {"1.0.0-rc+z", "1.0.0+a"}, {"1.0.0+zzz", "1.0.1"},
  };
  for (const auto& [a, b] : less) {
    EXPECT_EQ(total_order(v(a), v(b)), std::strong_ordering::less) << a << " < " << b;
    EXPECT_EQ(total_order(v(b), v(a)), std::strong_ordering::greater) << b << " > " << a;
  }
  EXPECT_EQ(total_order(v("1.0.0-a+b.1"), v("1.0.0-a+b.1")), std::strong_ordering::equal);
}

}  // namespace
