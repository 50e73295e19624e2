/*
 * Checks the header helpers: which strings pass as tokens or field values, and how a media type is
 * reduced to its lower-case type/subtype.
 */
#include <gtest/gtest.h>

#include "base/http_syntax.h"

namespace {

using namespace ombrel::base;

TEST(HttpSyntax, TokensAndFieldValues) {
  const std::pair<std::string_view, bool> tokens[] = {
      {"Content-Type", true}, {"x!#$%&'*+-.^_`|~9", true}, {"", false},    {"a b", false},
      {"a:b", false},         {"caf\xc3\xa9", false},      {"a\"", false}, {"(x)", false}};
  for (auto [text, ok] : tokens) EXPECT_EQ(is_token(text), ok) << text;

  // The last case gives its length, because a view made from the bare literal would stop at the
  // NUL and see only "a".
  const std::pair<std::string_view, bool> values[] = {
      {"", true},          {"text/plain; q=1", true},
      {"a\tb", true},      {"a\nb", false},
      {"a\rb", false},     {"\x7f", false},
      {"\xc3\xa9", false}, {std::string_view("a\0b", 3), false}};
  for (auto [text, ok] : values) EXPECT_EQ(is_field_value(text), ok) << text;
}

TEST(HttpSyntax, MediaEssence) {
  // Parameters are left out of the result but must still be well formed: an unclosed quote or a
  // name without a value rejects everything. Semicolons and escaped quotes inside a quoted value
  // do not end it.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"application/json", "application/json"},
      {" Text/PLAIN ;charset=utf-8", "text/plain"},
      {"a/b; x=\"q;\\\"\"; y=z", "a/b"},
      {"a/b;", "a/b"},
      {"a/b; x=\"open", std::nullopt},
      {"a/b; x", std::nullopt},
      {"a/b x", std::nullopt},
      {"/b", std::nullopt},
      {"a/", std::nullopt},
      {"a", std::nullopt},
      {"", std::nullopt}};
  for (const auto& [value, essence] : cases) EXPECT_EQ(media_essence(value), essence) << value;
}

}  // namespace
