#include "config/web_app.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "ombrel/build_settings.h"

namespace ombrel::config {

namespace {

struct Split {
  std::string name;
  std::optional<std::uint16_t> port;
};

// Parsed as the authority of an https address, so that the name is compared in the form the
// URL parser leaves a target's host in (lower case, IDNA, IPv4 dotted).
std::optional<Split> split(std::string_view host) {
  if (host.empty() || host.find_first_of("/?#@\\") != std::string_view::npos) return std::nullopt;
  auto url = base::parse_url("https://" + std::string(host) + "/");
  if (!url || !url->host || url->host->empty()) return std::nullopt;
  Split out{*url->host, url->port};
  // "name:443" names the default port, which the parser drops: it still names a port.
  const auto colon = host.rfind(':');
  const auto bracket = host.rfind(']');
  if (!out.port && colon != std::string_view::npos &&
      (bracket == std::string_view::npos || colon > bracket)) {
    out.port = 443;
  }
  return out;
}

std::string chosen_host() {
  if constexpr (settings::kTestBuild) {
    if (const char* text = std::getenv("OMBREL_TEST_WEBAPP_HOST"); text && *text) {
      if (split(text)) return text;
      std::fprintf(stderr, "OMBREL_TEST_WEBAPP_HOST is not a host[:port]; using %s\n",
                   settings::kWebAppHost);
    }
  }
  return settings::kWebAppHost;
}

}  // namespace

const std::string& web_app_host() {
  static const std::string host = chosen_host();
  return host;
}

std::string host_name(std::string_view host) {
  auto parts = split(host);
  return parts ? parts->name : std::string(host);
}

bool on_host(const base::Url& url, std::string_view host) {
  auto parts = split(host);
  if (!parts || !url.host || *url.host != parts->name) return false;
  if (!parts->port) return true;
  const std::uint16_t fallback = url.scheme == "https" || url.scheme == "wss" ? 443
                                 : url.scheme == "http" || url.scheme == "ws" ? 80
                                                                              : 0;
  const std::uint16_t port = url.port.value_or(fallback);
  return port == *parts->port;
}

}  // namespace ombrel::config
