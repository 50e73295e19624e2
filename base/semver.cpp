/*
 * Parses, prints and orders semantic versions. Parsing peels the text from the right: build
 * metadata after the first '+', then the pre-release after the first '-', then the three core
 * numbers. Identifiers are kept as text, so printing gives back their exact spelling and numeric
 * ones may exceed 64 bits. Both orderings share one identifier comparison; the total order adds
 * build metadata when precedence ties.
 */
#include "base/semver.h"

#include <algorithm>

namespace ombrel::base {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// An empty string is not numeric, so a missing core number is refused by the same test.
bool is_numeric(std::string_view s) { return !s.empty() && std::ranges::all_of(s, is_digit); }

std::expected<std::uint64_t, std::string> parse_core_number(std::string_view s,
                                                            std::string_view what) {
  if (!is_numeric(s)) return std::unexpected("invalid " + std::string(what) + " version number");
  // A lone "0" is valid, while "01" is not.
  if (s.size() > 1 && s[0] == '0') {
    return std::unexpected(std::string(what) + " version number has a leading zero");
  }
  std::uint64_t v = 0;
  for (char c : s) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v never wraps. At v = 1844674407370955161 a next digit of 5
    // still fits and gives the 64-bit maximum, while 6 is refused.
    if (v > (UINT64_MAX - d) / 10) {
      return std::unexpected(std::string(what) + " version number is too large");
    }
    v = v * 10 + d;
  }
  return v;
}

std::expected<std::vector<std::string>, std::string> parse_idents(std::string_view s,
                                                                  bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> ids;
  // Each round takes the text up to the next dot. A leading, trailing or doubled dot yields an
  // empty identifier and fails, as does a bare "-" or "+" after the core.
  for (std::size_t start = 0;;) {
    const std::size_t dot = s.find('.', start);
    const std::string_view id =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return std::unexpected(std::string("empty ") + what + " identifier");
    if (!std::ranges::all_of(id, is_ident_char)) {
      return std::unexpected(std::string("invalid character in ") + what + " identifier");
    }
    // Only pre-release numbers are restricted: "-01" fails, but "+01" is valid, and so is the
    // alphanumeric "-0a".
    if (pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0') {
      return std::unexpected(std::string("numeric pre-release identifier has a leading zero"));
    }
    ids.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return ids;
}

// Numeric identifiers compare by value (arbitrary length: fewer significant digits is
// smaller), rank below alphanumeric ones, which compare as ASCII text. Between equal values
// written with different leading zeros (build metadata only) the shorter text ranks first.
std::strong_ordering compare_ident(std::string_view a, std::string_view b) {
  const bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) {
    // For an all-zero identifier the search returns npos, and the min turns that into an empty
    // remainder, so "0" and "00" have equal value.
    const auto sa = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const auto sb = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    // Without leading zeros the longer number is larger, and numbers of equal length compare
    // correctly as text: "9" is below "10" by length.
    if (auto c = sa.size() <=> sb.size(); c != 0) return c;
    if (auto c = sa <=> sb; c != 0) return c;
    return a.size() <=> b.size();
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a <=> b;
}

std::strong_ordering compare_idents(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_ident(a[i], b[i]); c != 0) return c;
  }
  // When one list is a prefix of the other, the shorter ranks first: "alpha" comes before
  // "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) s += (i == 0 ? "+" : ".") + build[i];
  return s;
}

std::expected<SemVer, std::string> parse_semver(std::string_view text, bool strip_leading_v) {
  // Text made of 'v' alone becomes empty and is reported by the next check.
  if (strip_leading_v) text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  if (text.empty()) return std::unexpected(std::string("empty version string"));

  SemVer v;
  std::string_view core = text;
  // The '+' must be split off before looking for '-', because build metadata may contain hyphens:
  // "1.0.0+a-b" has no pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    auto build = parse_idents(core.substr(plus + 1), false);
    if (!build) return std::unexpected(build.error());
    v.build = std::move(*build);
    core = core.substr(0, plus);
  }
  // Only the first '-' separates; later ones belong to identifiers, so "1.0.0-x-y" has the single
  // identifier "x-y".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    auto pre = parse_idents(core.substr(dash + 1), true);
    if (!pre) return std::unexpected(pre.error());
    v.pre = std::move(*pre);
    core = core.substr(0, dash);
  }

  const auto dot1 = core.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) {
    return std::unexpected(std::string("expected major.minor.patch"));
  }
  auto major = parse_core_number(core.substr(0, dot1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_core_number(core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_core_number(core.substr(dot2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Equal here does not mean identical, since versions that differ only in build metadata tie.
std::strong_ordering precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_idents(a.pre, b.pre);
}

// Agrees with operator== on equality for parsed versions, because build identifiers that differ in
// spelling also compare as different.
std::strong_ordering total_order(const SemVer& a, const SemVer& b) {
  if (auto c = precedence(a, b); c != 0) return c;
  return compare_idents(a.build, b.build);
}

}  // namespace ombrel::base
