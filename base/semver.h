// Semantic Versioning 2.0.0.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::base {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers
  std::vector<std::string> build;  // dot-separated build metadata identifiers

  std::string to_string() const;
  // Equality over all five parts, build metadata included.
  bool operator==(const SemVer&) const = default;
};

// Parses a version; with strip_leading_v, any number of leading 'v' are removed first.
std::expected<SemVer, std::string> parse_semver(std::string_view text,
                                                bool strip_leading_v = false);

// SemVer precedence (build metadata ignored).
std::strong_ordering precedence(const SemVer& a, const SemVer& b);
// Precedence, then build metadata as the last tie-break (total order).
std::strong_ordering total_order(const SemVer& a, const SemVer& b);

}  // namespace ombrel::base
