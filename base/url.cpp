/*
 * Parses URL text, optionally against a base, into a Url record and joins such a record back into
 * text. Input is first trimmed and repaired, then read by a state machine that appends
 * percent-encoded text straight to the record's fields. Host text takes a separate path that ends
 * in an IPv6 address, an IPv4 address, an ASCII domain or an opaque host. Because parsed
 * components are stored already encoded, serialising only joins them with separators. A failure at
 * any depth comes back as an error string and no partial record.
 */
#include "base/url.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "base/idna.h"

namespace ombrel::base {

namespace {

using Error = std::unexpected<std::string>;

Error fail(const char* why) { return Error(std::string(why)); }

constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Touches ASCII letters only, which leaves the bytes of multi-byte characters intact.
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
// The character must have passed is_hex; other input gives a meaningless number.
constexpr int hex_value(char c) { return is_digit(c) ? c - '0' : (to_lower(c) - 'a' + 10); }

// Percent-encode sets as 128-bit tables over ASCII; every non-ASCII byte is always encoded.
struct EncodeSet {
  std::array<bool, 128> bits{};
  // Returns an extended copy. The extra characters must be ASCII, as they index the 128 entries
  // directly.
  constexpr EncodeSet with(std::string_view extra) const {
    EncodeSet s = *this;
    for (char c : extra) s.bits[static_cast<unsigned char>(c)] = true;
    return s;
  }
  // The range test must come first, since bytes from 128 up would index past the table.
  constexpr bool has(unsigned char c) const { return c >= 128 || bits[c]; }
};

constexpr EncodeSet make_c0() {
  EncodeSet s;
  for (int i = 0; i < 0x20; ++i) s.bits[i] = true;
  s.bits[0x7f] = true;
  return s;
}
constexpr EncodeSet kC0 = make_c0();
// '%' is in none of these sets, so escapes already in the input survive: "%20" stays "%20" and
// does not become "%2520".
constexpr EncodeSet kFragment = kC0.with(" \"<>`");
constexpr EncodeSet kQuery = kC0.with(" \"#<>");
constexpr EncodeSet kSpecialQuery = kQuery.with("'");
constexpr EncodeSet kPath = kQuery.with("?^`{}");
constexpr EncodeSet kUserinfo = kPath.with("/:;=@[\\]|");

// Works on single bytes, so a two-byte character such as é (C3 A9) becomes "%C3%A9".
void encode_byte(std::string& out, unsigned char c, const EncodeSet& set) {
  if (!set.has(c)) {
    out += static_cast<char>(c);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  char buf[3] = {'%', kHex[c >> 4], kHex[c & 15]};
  out.append(buf, 3);
}

void encode_into(std::string& out, std::string_view in, const EncodeSet& set) {
  // Copy runs that need no encoding in one append.
  std::size_t run = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    auto c = static_cast<unsigned char>(in[i]);
    if (!set.has(c)) continue;
    out.append(in.data() + run, i - run);
    encode_byte(out, c, set);
    run = i + 1;
  }
  // The text after the last encoded byte is still pending here; when nothing was encoded, this is
  // the whole input.
  out.append(in.data() + run, in.size() - run);
}

// Appends `bytes` as UTF-8, each maximal invalid subpart replaced by U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t need = 0;
    // Allowed range for the next continuation byte. Some lead bytes narrow it for the second byte,
    // which rules out overlong forms, surrogates and values above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // E0 followed by a byte below A0 would be overlong; ED followed by one above 9F would be a
      // surrogate.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      // F0 needs at least 90 to avoid an overlong form, and F4 at most 8F to stay within U+10FFFF.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      unsigned char d = s[j];
      if (d < lo || d > hi) break;
      // The narrowed range applies to the second byte only, so it is widened again after that
      // byte.
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (got == need) {
      out.append(bytes.data() + i, j - i);
    } else {
      out += kReplacement;
    }
    // Resumes at the byte that broke the sequence, so it is judged afresh: E2 82 41 gives one
    // U+FFFD followed by "A".
    i = j;
  }
}

bool valid_utf8(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) {
      std::string tmp;  // rare: only text with non-ASCII bytes gets here
      // Lossy conversion leaves valid text unchanged and alters invalid text, so comparing the two
      // answers the question. A genuine U+FFFD in the input is copied as it is.
      append_utf8_lossy(tmp, bytes);
      return tmp == bytes;
    }
  }
  return true;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Incomplete or malformed escapes such as "%4" or "%zz" are kept literally. "%41" becomes "A",
    // and the result may be invalid UTF-8, which callers have to handle.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

constexpr bool is_forbidden_host(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the opaque-host rule: it adds the remaining controls, DEL and '%'. A '%' left
// after decoding, as from "%2541", therefore makes the domain fail.
constexpr bool is_forbidden_domain(char c) {
  auto u = static_cast<unsigned char>(c);
  return is_forbidden_host(c) || u < 0x20 || c == '%' || u == 0x7f;
}

// Returns -1 for schemes without a default, which the special-scheme test and the port comparison
// both rely on.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special_scheme(std::string_view scheme) {
  // "file" is named separately because it is special yet has no default port.
  return scheme == "file" || default_port(scheme) >= 0;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

// Encoded dots count as dots, so "/a/%2E%2e/b" climbs just as "/a/../b" does.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
  // Accepts '|' as an older spelling of ':'; the path state rewrites it to ':'.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
// A drive letter counts only when it ends the text or a delimiter follows: "C:/x" qualifies and
// "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// --- IPv4 ---

// Parses one dotted part; nullopt on failure. Values saturate above 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // The prefix selects the radix: "0x10" is 16 and "010" is 8. A bare "0x" has no digits left and
  // counts as 0.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // A lone "0" also comes this way and leaves an empty string, whose value is 0.
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    v = v * radix + d;
    // Clamping after each digit keeps the next multiplication within 64 bits, and 2^32 still
    // exceeds every range limit in parse_ipv4.
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;
  }
  return v;
}

// Decides whether a host has to be an IPv4 address, by its last label alone. "a.1" qualifies, so
// it goes on to fail as an address and is not kept as a domain.
bool ends_in_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  auto dot = s.rfind('.');
  std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  if (all_digits) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!is_hex(c)) return false;
    return true;
  }
  return false;
}

std::expected<std::string, std::string> parse_ipv4(std::string_view s) {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::array<std::uint64_t, 4> parts{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before storing, which keeps a fifth part from writing past the array.
    if (count == 4) return fail("IPv4 address has more than four parts");
    auto v = parse_ipv4_number(part);
    if (!v) return fail("invalid IPv4 address part");
    parts[count++] = *v;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (parts[i] > 255) return fail("IPv4 address part out of range");
  std::uint64_t last = parts[count - 1];
  // The last part fills all remaining bytes: with two parts its limit is 2^24. "127.1" becomes
  // (127 << 24) + 1, printed as 127.0.0.1.
  if (last >= (1ull << (8 * (5 - count)))) return fail("IPv4 address part out of range");
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += parts[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
    if (i) out += '.';
  }
  return out;
}

// --- IPv6 ---

std::expected<std::string, std::string> parse_ipv6(std::string_view in) {
  // Pieces start at zero, so those covered by "::" need no writes of their own.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  // Index of the first piece after "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  // Reading past the end yields NUL, so the look-ahead below needs no bounds checks.
  auto at = [&](std::size_t i) -> char { return i < n ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("IPv6 address starts with a single ':'");
    p += 2;
    // The gap itself occupies one piece, hence the increment before the position is recorded.
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return fail("IPv6 address has too many pieces");
    // A ':' at the start of a round is the second one of "::", because the first was consumed
    // after the previous piece.
    if (in[p] == ':') {
      if (compress != -1) return fail("IPv6 address has more than one '::'");
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < n && is_hex(in[p])) {
      value = value * 16 + hex_value(in[p]);
      ++p;
      ++length;
    }
    if (p < n && in[p] == '.') {
      if (length == 0) return fail("invalid IPv4 part in IPv6 address");
      // The digits were read as hexadecimal; go back and read them as decimal.
      p -= length;
      // The dotted part fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return fail("IPv6 address too long for an IPv4 part");
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("invalid IPv4 part in IPv6 address");
          }
        }
        if (p >= n || !is_digit(in[p])) return fail("invalid IPv4 part in IPv6 address");
        while (p < n && is_digit(in[p])) {
          int number = in[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("invalid IPv4 part in IPv6 address");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("invalid IPv4 part in IPv6 address");
          ++p;
        }
        // Two decimal numbers share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The index
        // moves on after the second and fourth number.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail("invalid IPv4 part in IPv6 address");
      break;
    } else if (p < n && in[p] == ':') {
      ++p;
      // A single trailing ':' fails, while in "1::" the second colon is still ahead and opens the
      // gap.
      if (p >= n) return fail("IPv6 address ends with ':'");
    } else if (p < n) {
      // A fifth hexadecimal digit also ends here, because a piece reads at most four.
      return fail("invalid code point in IPv6 address");
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces after the gap to the end of the address, swapping zeros into their place.
    // For "1::2" the 2 was stored at index 2 and is swapped with index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("IPv6 address too short");
  }
  // Serialise, compressing the first longest run of two or more zero pieces.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison with an initial length of 1 skips lone zeros and keeps the first of
    // equally long runs.
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Away from the start, the preceding piece has already written one ':', so a single one
      // completes "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    // to_chars writes lower-case digits without leading zeros, as the canonical form needs.
    auto r = std::to_chars(buf, buf + sizeof buf, address[i], 16);
    out.append(buf, r.ptr);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- domains ---

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && iequals(label.substr(0, 4), "xn--");
}

// Length of the label separator at `s[i]`: '.', or one of the three ideographic and
// full-width full stops that UTS #46 maps to it; 0 when none.
std::size_t separator_at(std::string_view s, std::size_t i) {
  if (s[i] == '.') return 1;
  // The wide separators are three bytes long in UTF-8, so at least two bytes must follow.
  if (i + 2 < s.size()) {
    std::string_view t = s.substr(i, 3);
    if (t == "\xE3\x80\x82" || t == "\xEF\xBC\x8E" || t == "\xEF\xBD\xA1") return 3;
  }
  return 0;
}

// Domain to ASCII with beStrict false. ASCII labels not starting with "xn--" only need
// lower-casing; every other label goes through the platform's UTS #46 processing on its
// own, so that its hyphen and length checks (which URLs do not apply) see no ASCII label.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  std::size_t start = 0;
  for (std::size_t i = 0;; ++i) {
    // The round at the end of the text has no separator and closes the last label, which may be
    // empty when the domain ends in a dot.
    std::size_t sep = i < domain.size() ? separator_at(domain, i) : 0;
    if (i < domain.size() && sep == 0) continue;
    std::string_view label = domain.substr(start, i - start);
    bool ascii = true;
    for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii && !starts_with_xn(label)) {
      for (char c : label) out += to_lower(c);
    } else {
      auto r = idna_to_ascii(label);
      if (!r) return Error("invalid domain: " + r.error());
      out += *r;
    }
    if (i >= domain.size()) break;
    out += '.';
    start = i + sep;
    // Skips the rest of a three-byte separator; the loop increment accounts for one byte.
    i += sep - 1;
  }
  if (out.empty()) return fail("empty host");
  return out;
}

std::expected<std::string, std::string> parse_opaque_host(std::string_view in) {
  for (char c : in)
    if (c != '%' && is_forbidden_host(c)) return fail("forbidden code point in host");
  std::string out;
  out.reserve(in.size());
  // Opaque hosts are neither decoded nor lower-cased; only controls and non-ASCII bytes are
  // escaped. Empty input gives an empty host.
  encode_into(out, in, kC0);
  return out;
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view in, bool special) {
  // Brackets are handled before the special test, so IPv6 addresses work for every scheme.
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return fail("unclosed IPv6 address");
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (!special) return parse_opaque_host(in);
  if (in.empty()) return fail("empty host");
  // Most hosts need no decoding: use them in place.
  std::string decoded;
  std::string_view domain = in;
  if (in.find('%') != std::string_view::npos || !valid_utf8(in)) {
    // Escapes are decoded before UTF-8 is repaired, because one character may be spread over
    // several escapes.
    append_utf8_lossy(decoded, percent_decode(in));
    domain = decoded;
  }
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // Checked after decoding and mapping, since both can produce delimiters: "a%2Fb" becomes "a/b"
  // and is refused here.
  for (char c : *ascii)
    if (is_forbidden_domain(c)) return fail("forbidden code point in host");
  // The test uses the mapped text, so digits written in another form still lead to an address:
  // "0x7F.1" is lower-cased and becomes 127.0.0.1.
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out;
  // The extra 16 bytes cover the scheme, authority and credential separators and a port of up to
  // five digits.
  out.reserve(scheme.size() + username.size() + password.size() + (host ? host->size() : 0) +
              path.size() + (query ? query->size() + 1 : 0) +
              (fragment ? fragment->size() + 1 : 0) + 16);
  out += scheme;
  out += ':';
  if (host) {
    out += "//";
    // A password without a user name still needs the '@' and is written as ":password@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without this prefix a host-less path such as "//x" would be read back as an authority.
    out += "/.";
  }
  out += path;
  // An empty query differs from an absent one: the first keeps its '?', and the fragment follows
  // the same rule.
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse_url(path);
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "file" || default_port(scheme) < 0 || !host) return "null";
  std::string out = scheme;
  out += "://";
  out += *host;
  if (port) {
    out += ':';
    out += std::to_string(*port);
  }
  return out;
}

std::string percent_decode_lossy(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  append_utf8_lossy(out, percent_decode(input));
  return out;
}

namespace {

// States of run_parser. Some consume one character per round, while the authority, path, query and
// fragment states take whole runs at once.
enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Removes the last path segment, keeping a lone drive letter of a file URL.
void shorten_path(Url& url) {
  if (url.path.empty()) return;
  // Three characters are exactly "/C:"; removing that segment would let ".." leave the drive.
  if (url.scheme == "file" && url.path.size() == 3 &&
      is_normalized_windows_drive_letter(std::string_view(url.path).substr(1)))
    return;
  // A non-empty hierarchical path starts with '/', so the search succeeds: "/a/b" becomes "/a",
  // and "/a" becomes empty. Opaque paths must not be passed in.
  url.path.resize(url.path.rfind('/'));
}

std::expected<Url, std::string> run_parser(std::string_view in, const Url* base) {
  Url url;
  State state = State::kSchemeStart;
  const std::size_t n = in.size();
  // Index of the current code unit; `n` stands for end of input.
  std::size_t p = 0;
  std::size_t buf_start = 0;                  // start of the scheme or host text in `in`
  std::size_t seg_start = std::string::npos;  // start of the open path segment in url.path
  bool special = false;

  auto remaining_starts_with = [&](char c) { return p + 1 < n && in[p + 1] == c; };

  for (;; ++p) {
    // End of input is -1. Going through unsigned char keeps bytes from 0x80 up positive, so they
    // cannot be mistaken for it.
    const int c = p < n ? static_cast<unsigned char>(in[p]) : -1;
    switch (state) {
      case State::kSchemeStart:
        if (c >= 0 && is_alpha(static_cast<char>(c))) {
          buf_start = p;
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          // Stepping back makes the next state read the same character again. At index 0 the
          // unsigned value wraps and the loop increment brings it back to 0.
          --p;
        }
        break;

      case State::kScheme:
        if (c >= 0 && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) ||
                       c == '+' || c == '-' || c == '.')) {
          break;
        }
        if (c == ':') {
          // The scheme is lower-cased as it is copied, so later comparisons can be exact.
          url.scheme.resize(p - buf_start);
          for (std::size_t i = buf_start; i < p; ++i) url.scheme[i - buf_start] = to_lower(in[i]);
          special = is_special_scheme(url.scheme);
          if (url.scheme == "file") {
            state = State::kFile;
          } else if (special && base && base->scheme == url.scheme) {
            // With a base of the same special scheme, "https:page" is a relative reference, not a
            // host.
            state = State::kSpecialRelativeOrAuthority;
          } else if (special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining_starts_with('/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            // No slash after a non-special scheme, as in "mailto:x": the rest is kept as plain
            // text without segments.
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          state = State::kNoScheme;
          // What looked like a scheme was not one, as in "foo/bar"; wrapping the index restarts
          // reading at 0.
          p = static_cast<std::size_t>(-1);
        }
        break;

      case State::kNoScheme:
        // A base with an opaque path cannot resolve relative paths, so it accepts nothing but a
        // fragment.
        if (!base || (base->opaque_path && c != '#')) return fail("relative URL without a base");
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.path = base->path;
          url.opaque_path = true;
          url.query = base->query;
          url.fragment.emplace();
          special = url.special();
          state = State::kFragment;
        } else if (base->scheme != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        // Two slashes start a new authority; anything else is resolved against the base.
        if (c == '/' && remaining_starts_with('/')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        // Reached only with a base: either kNoScheme checked for one or the scheme was compared
        // with it.
        url.scheme = base->scheme;
        special = url.special();
        if (c == '/' || (special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != -1) {
            // A new path discards the base's query and last segment: "c" against "/a/b?q" gives
            // "/a/c". Empty input skips this and keeps both.
            url.query.reset();
            shorten_path(url);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // The base's path is not copied, because a leading slash replaces it entirely.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        // Missing slashes are tolerated, so "https:example.com" without a matching base still
        // leads to the authority.
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority: {
        // The authority runs to the first '/', '?', '#' (or '\' when special); the last
        // '@' in it ends the userinfo.
        std::size_t end = p;
        while (end < n) {
          char d = in[end];
          if (d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
          ++end;
        }
        std::string_view authority = in.substr(p, end - p);
        // Earlier '@' characters belong to the credentials: "a@b@host" has the user name "a%40b".
        std::size_t at = authority.rfind('@');
        std::size_t host_start = p;
        if (at != std::string_view::npos) {
          if (at + 1 == authority.size()) return fail("missing host after credentials");
          std::string_view userinfo = authority.substr(0, at);
          std::size_t colon = userinfo.find(':');
          // Without a colon, find returns npos and the whole userinfo becomes the user name.
          encode_into(url.username, userinfo.substr(0, colon), kUserinfo);
          if (colon != std::string_view::npos)
            encode_into(url.password, userinfo.substr(colon + 1), kUserinfo);
          host_start = p + at + 1;
        }
        // Host, then an optional port after a ':' outside brackets.
        std::size_t q = host_start;
        // Colons inside brackets belong to an IPv6 address and must not start the port.
        bool inside_brackets = false;
        while (q < end && (in[q] != ':' || inside_brackets)) {
          if (in[q] == '[') inside_brackets = true;
          if (in[q] == ']') inside_brackets = false;
          ++q;
        }
        std::string_view host_text = in.substr(host_start, q - host_start);
        if (q < end) {
          if (host_text.empty()) return fail("missing host before port");
        } else if (special && host_text.empty()) {
          return fail("missing host");
        }
        auto parsed = parse_host(host_text, special);
        if (!parsed) return Error(parsed.error());
        url.host = std::move(*parsed);
        if (q < end) {
          std::uint32_t port = 0;
          bool any = false;
          for (std::size_t i = q + 1; i < end; ++i) {
            if (!is_digit(in[i])) return fail("invalid port");
            port = port * 10 + static_cast<std::uint32_t>(in[i] - '0');
            // Checked after each digit, so long input fails before the 32-bit value can overflow.
            if (port > 65535) return fail("port out of range");
            any = true;
          }
          // A bare ':' or the scheme's default port leaves the port unset, so equivalent URLs
          // serialise alike.
          if (any && static_cast<int>(port) != default_port(url.scheme))
            url.port = static_cast<std::uint16_t>(port);
        }
        p = end;
        state = State::kPathStart;
        // Hands the terminator to the path state; at end of input it also keeps the loop running
        // for one more round.
        --p;
        break;
      }

      case State::kFile:
        url.scheme = "file";
        special = true;
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != -1) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(in.substr(p))) {
              shorten_path(url);
            } else {
              // Input that names its own drive does not inherit the base's path.
              url.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
          buf_start = p + 1;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            std::string_view base_path = base->path;
            if (!starts_with_windows_drive_letter(in.substr(p)) && base_path.size() >= 3 &&
                (base_path.size() == 3 || base_path[3] == '/') &&
                is_normalized_windows_drive_letter(base_path.substr(1, 2)))
              url.path.assign(base_path.substr(0, 3));
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          std::string_view buffer = in.substr(buf_start, p - buf_start);
          if (is_windows_drive_letter(buffer)) {
            // The drive letter is re-read as the first path segment.
            state = State::kPath;
            p = buf_start - 1;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::kPathStart;
            --p;
          } else {
            auto host = parse_host(buffer, true);
            if (!host) return Error(host.error());
            // "localhost" is stored as an empty host, so both spellings of a local file URL
            // compare alike.
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            state = State::kPathStart;
            --p;
          }
        }
        break;

      case State::kPathStart:
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != -1) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        // Opens a segment by writing its slash first. After a trailing '/' this round runs at end
        // of input and leaves an empty last segment.
        if (seg_start == std::string::npos) {
          url.path += '/';
          seg_start = url.path.size();
        }
        if (c == -1 || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          std::string_view segment = std::string_view(url.path).substr(seg_start);
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(segment)) {
            // Removes the ".." and its slash, then one more segment: "/a/b/.." goes to "/a/b" and
            // then "/a".
            url.path.resize(seg_start - 1);
            shorten_path(url);
            // When no slash follows, the path must still end in one, giving "/a/"; otherwise the
            // next round writes it.
            if (!slash) url.path += '/';
          } else if (is_single_dot(segment)) {
            url.path.resize(seg_start - 1);
            if (!slash) url.path += '/';
          } else if (url.scheme == "file" && seg_start == 1 && is_windows_drive_letter(segment)) {
            // '|' is not escaped in paths, so "C|" arrives here unchanged and becomes "C:", but
            // only as the first segment.
            url.path[seg_start + 1] = ':';
          }
          seg_start = std::string::npos;
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {
          std::size_t end = p;
          while (end < n && in[end] != '/' && in[end] != '?' && in[end] != '#' &&
                 !(special && in[end] == '\\'))
            ++end;
          encode_into(url.path, in.substr(p, end - p), kPath);
          // Stops one short, so the loop increment lands on the delimiter, or on the end, and the
          // segment is closed there.
          p = end - 1;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != -1) {
          std::size_t end = p;
          while (end < n && in[end] != '?' && in[end] != '#') ++end;
          // Only controls and non-ASCII bytes are escaped here; spaces and quotes in an opaque
          // path stay as written.
          encode_into(url.path, in.substr(p, end - p), kC0);
          p = end - 1;
        }
        break;

      case State::kQuery:
        if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != -1) {
          // Without a '#' the search returns npos, which the min turns into the end of the input.
          std::size_t end = std::min(in.find('#', p), n);
          encode_into(*url.query, in.substr(p, end - p), special ? kSpecialQuery : kQuery);
          p = end - 1;
        }
        break;

      case State::kFragment:
        if (c != -1) {
          // Nothing ends a fragment, so a further '#' is simply part of it.
          encode_into(*url.fragment, in.substr(p), kFragment);
          p = n - 1;
        }
        break;
    }
    // States that step back leave p below the end or wrapped, so the loop stops only once a state
    // has truly handled the end of input.
    if (p == n) break;
  }
  return url;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view input, const Url* base) {
  // Trim C0 controls and spaces at both ends; drop tabs and newlines anywhere.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // Owns the edited text that the view below may point to, so it has to outlive the parser call.
  std::string cleaned;
  bool copy = false;
  // Looks for a character to drop first, so ordinary input is parsed in place without a copy.
  for (char c : input) {
    if (c == '\t' || c == '\n' || c == '\r') {
      copy = true;
      break;
    }
  }
  if (copy) {
    cleaned.reserve(input.size());
    for (char c : input)
      if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  std::string_view text = copy ? std::string_view(cleaned) : input;
  if (!valid_utf8(text)) {
    // The view may already point into the cleaned buffer, so the repaired text is built separately
    // before replacing it.
    std::string lossy;
    append_utf8_lossy(lossy, text);
    cleaned = std::move(lossy);
    text = cleaned;
  }
  // The result owns its strings, so it does not depend on the local buffer or the caller's input.
  return run_parser(text, base);
}

}  // namespace ombrel::base
