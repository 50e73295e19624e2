/*
 * Turns a domain into lower-case ASCII by widening it to UTF-16 and encoding it with the system's
 * IDN functions. The ASCII result is then decoded and encoded again, and the domain is accepted
 * only if both encodings agree after lower-casing. Every step reports failure through the error
 * side of its result, which ends the conversion at once.
 */
#include "base/idna.h"

#include <windows.h>

#include <string>

namespace ombrel::base {

namespace {

std::expected<std::wstring, std::string> to_wide(std::string_view text) {
  const int len = static_cast<int>(text.size());
  // The first call only measures; MB_ERR_INVALID_CHARS makes malformed UTF-8 yield 0 instead of
  // replacement characters.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), len, nullptr, 0);
  if (n <= 0) return std::unexpected(std::string("domain is not valid UTF-8"));
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), len, out.data(), n);
  return out;
}

using IdnFunction = int(WINAPI*)(DWORD, LPCWSTR, int, LPWSTR, int);

std::expected<std::wstring, std::string> idn_call(IdnFunction fn, const char* name,
                                                  const std::wstring& in) {
  const int len = static_cast<int>(in.size());
  // Size query first, then conversion; a result of 0 from either call falls through to the
  // GetLastError message.
  int n = fn(0, in.c_str(), len, nullptr, 0);
  if (n > 0) {
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    n = fn(0, in.c_str(), len, out.data(), n);
    if (n > 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
  }
  return std::unexpected(std::string(name) + " failed with error " +
                         std::to_string(GetLastError()));
}

std::wstring lower_ascii(std::wstring s) {
  for (wchar_t& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  return s;
}

}  // namespace

// UTS #46 mapping and Punycode through the system's IDN support (normaliz / kernel32).
// The results are checked by decoding them again, because some versions apply the
// transitional mapping (ß to "ss": a different domain) or pass invalid A-labels through;
// such input fails here instead of naming another host.
std::expected<std::string, std::string> idna_to_ascii(std::string_view domain) {
  // MultiByteToWideChar rejects a zero length, which to_wide would report as invalid UTF-8.
  if (domain.empty()) return std::string();
  auto wide = to_wide(domain);
  if (!wide) return std::unexpected(wide.error());
  auto ascii = idn_call(IdnToAscii, "IdnToAscii", *wide);
  if (!ascii) return std::unexpected(ascii.error());
  *ascii = lower_ascii(std::move(*ascii));
  auto unicode = idn_call(IdnToUnicode, "IdnToUnicode", *ascii);
  if (!unicode) return std::unexpected(unicode.error());
  // If "faß" was encoded as "fass", decoding cannot bring the ß back, so its absence here exposes
  // the mapping.
  for (wchar_t deviation : {L'\u00DF', L'\u03C2', L'\u200C', L'\u200D'}) {
    if (wide->find(deviation) != std::wstring::npos &&
        unicode->find(deviation) == std::wstring::npos)
      return std::unexpected(std::string("system IDN support maps deviation characters"));
  }
  auto again = idn_call(IdnToAscii, "IdnToAscii", *unicode);
  // Both sides are lower-cased first, so a difference in letter case alone does not reject a
  // label.
  if (!again || lower_ascii(std::move(*again)) != *ascii)
    return std::unexpected(std::string("invalid Punycode label"));
  std::string out;
  out.reserve(ascii->size());
  for (wchar_t c : *ascii) {
    if (c >= 0x80) return std::unexpected(std::string("IdnToAscii returned non-ASCII text"));
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace ombrel::base
