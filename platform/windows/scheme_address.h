// WebView2 cannot register schemes of its own: the shell's schemes are reached at
// "http(s)://<scheme>.localhost/..." and handed to the core as "<scheme>://localhost/...".
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::platform::win {

struct SchemeAddress {
  std::string scheme;  // a key of the shell's scheme table
  std::string url;     // the address as the core sees it
};

// Nothing when `url` is not on the ".localhost" host of one of `schemes`.
template <class Handler>
std::optional<SchemeAddress> scheme_address(std::string_view url,
                                            const std::map<std::string, Handler>& schemes) {
  for (std::string_view prefix : {"http://", "https://"}) {
    if (!url.starts_with(prefix)) continue;
    std::string_view rest = url.substr(prefix.size());
    const std::size_t end = rest.find_first_of("/?#");
    const std::string_view host = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    constexpr std::string_view kSuffix = ".localhost";
    if (!host.ends_with(kSuffix)) return std::nullopt;
    std::string scheme(host.substr(0, host.size() - kSuffix.size()));
    if (!schemes.contains(scheme)) return std::nullopt;
    const std::string slash = rest.empty() || rest.front() != '/' ? "/" : "";
    std::string core = scheme + "://localhost" + slash + std::string(rest);
    return SchemeAddress{std::move(scheme), std::move(core)};
  }
  return std::nullopt;
}

}  // namespace ombrel::platform::win
