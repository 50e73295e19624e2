/*
 * Finds and replaces headers by a linear scan, folding case for ASCII letters only, whatever the
 * locale.
 */
#include "platform/http.h"

#include <algorithm>

namespace ombrel::platform {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}
}  // namespace

// The first match wins; the view points into items, so changing the list can invalidate it.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [k, v] : items)
    if (iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

void Headers::set(std::string name, std::string value) {
  std::erase_if(items, [&](const auto& kv) { return iequals(kv.first, name); });
  // The new header goes last, not where the old one stood.
  items.emplace_back(std::move(name), std::move(value));
}

}  // namespace ombrel::platform
