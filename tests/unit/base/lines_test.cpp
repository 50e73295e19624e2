/*
 * Checks that lines_of cuts at \n and \r\n but not at a lone \r, and that a final break adds no
 * empty line.
 */
#include <gtest/gtest.h>

#include "base/lines.h"

namespace {

using ombrel::base::lines_of;

TEST(Lines, CutAtEachBreak) {
  using Lines = std::vector<std::string_view>;
  EXPECT_EQ(lines_of(""), Lines{});
  EXPECT_EQ(lines_of("a"), Lines{"a"});
  EXPECT_EQ(lines_of("a\n"), Lines{"a"});
  EXPECT_EQ(lines_of("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(lines_of("a\rb\r\n\r\n"), (Lines{"a\rb", ""}));
}

}  // namespace
