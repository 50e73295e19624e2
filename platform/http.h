// Request and response values exchanged between a web view's custom schemes and the core.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::platform {

// Header names compare case-insensitively; order is kept.
struct Headers {
  std::vector<std::pair<std::string, std::string>> items;

  std::optional<std::string_view> get(std::string_view name) const;
  void set(std::string name, std::string value);  // replaces every header of that name
};

// The largest scheme request body a backend reads; the rest is never read.
inline constexpr std::size_t kMaxSchemeBodyBytes = 16 * 1024 * 1024;

struct SchemeRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::vector<std::uint8_t> body;
  // The backend stopped reading a body over its limit; `body` is then empty.
  bool body_too_large = false;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::vector<std::uint8_t> body;
};

}  // namespace ombrel::platform
