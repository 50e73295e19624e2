/*
 * Checks text against HTTP's grammar byte by byte. media_essence walks its value once with a
 * single index that its two lambdas share and advance, and relies on is_token_char for where each
 * name ends.
 */
#include "base/http_syntax.h"

namespace ombrel::base {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61); bytes from 0x80 up keep their high bit, so
  // none lands in the range.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

bool is_field_value(std::string_view text) {
  // An empty value passes, unlike in is_token. The unsigned type makes bytes from 0x80 up fail the
  // upper bound.
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

std::optional<std::string> media_essence(std::string_view value) {
  std::size_t i = 0;
  auto token = [&]() {
    std::size_t start = i;
    while (i < value.size() && is_token_char(static_cast<unsigned char>(value[i]))) ++i;
    return value.substr(start, i - start);
  };
  auto skip_ows = [&]() {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  skip_ows();
  std::string_view type = token();
  if (type.empty() || i >= value.size() || value[i] != '/') return std::nullopt;
  ++i;
  std::string_view subtype = token();
  if (subtype.empty()) return std::nullopt;
  skip_ows();
  while (i < value.size()) {
    if (value[i] != ';') return std::nullopt;
    ++i;
    skip_ows();
    if (i == value.size()) break;  // a trailing ";" is tolerated
    if (token().empty() || i >= value.size() || value[i] != '=') return std::nullopt;
    ++i;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char c = value[i++];
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        if (c == '\\' && i < value.size()) {
          ++i;
        } else if (c == '"') {
          closed = true;
          break;
        }
      }
      if (!closed) return std::nullopt;
    } else if (token().empty()) {
      return std::nullopt;
    }
    skip_ows();
  }
  // Parameters are checked but dropped: "Text/HTML; charset=utf-8" gives "text/html".
  return lower(type) + "/" + lower(subtype);
}

}  // namespace ombrel::base
