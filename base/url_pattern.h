// Subset of the URL Pattern standard: constructor strings such as "https://host/*".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"

namespace ombrel::base {

class UrlPattern {
 public:
  // Parses a constructor string; then query and fragment become "*" when absent or
  // empty and the path "*" when absent, empty or "/".
  static std::expected<UrlPattern, std::string> parse(std::string_view constructor_string);

  bool matches(const Url& url) const;

  // Component patterns after parsing ("*" matches anything).
  const std::string& protocol() const { return protocol_; }
  const std::string& hostname() const { return hostname_; }
  const std::string& port() const { return port_; }
  const std::string& pathname() const { return pathname_; }
  const std::string& search() const { return search_; }
  const std::string& hash() const { return hash_; }

 private:
  std::string protocol_ = "*", username_ = "*", password_ = "*", hostname_ = "*", port_ = "*",
              pathname_ = "*", search_ = "*", hash_ = "*";
};

}  // namespace ombrel::base
