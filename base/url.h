// WHATWG URL parsing and serialisation, for the URLs this program meets.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::base {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised host: domain, IPv4 dotted, or "[v6]"
  std::optional<std::uint16_t> port;  // absent when default or not given
  std::string path;                   // serialised path ("/a/b", or the opaque path text)
  bool opaque_path = false;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  // The href serialisation.
  std::string href() const;
  // The ASCII serialisation of the origin; "null" for opaque origins.
  std::string origin() const;
  bool special() const;
};

// Parses `input` (optionally against `base`). Failure text names the reason.
std::expected<Url, std::string> parse_url(std::string_view input, const Url* base = nullptr);

// The host parser: `input` is the host text of a URL (percent-encoded, maybe "[v6]").
// Returns the serialised host; special schemes get IDNA and IPv4 handling.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special);

// Percent-decodes bytes; invalid UTF-8 in the result is replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view input);

}  // namespace ombrel::base
