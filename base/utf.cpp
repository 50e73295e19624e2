/*
 * Converts text between UTF-8 and UTF-16 and measures its UTF-16 length. The functions that read
 * UTF-8 walk it through one shared decoder and advance by the size it reports, so they agree on
 * where an ill-formed sequence ends; the strict conversion stops there, while the lossy copy and
 * the length count go on. The opposite direction joins surrogate pairs itself and passes each code
 * point to the encoder. Nothing is kept between calls.
 */
#include "base/utf.h"

namespace ombrel::base {
namespace {

// Lies above U+10FFFF, so it cannot collide with a decoded character.
constexpr char32_t kInvalid = 0xFFFFFFFF;

struct Step {
  char32_t cp;       // kInvalid for an ill-formed sequence
  std::size_t size;  // bytes consumed: the whole character, or the maximal ill-formed subpart
};

// Decodes one character at `i`. An ill-formed sequence consumes its maximal subpart: the
// longest prefix of a well-formed sequence, at least one byte (as WHATWG's decoder does).
Step decode_one(std::string_view s, std::size_t i) {
  // The caller guarantees i < s.size(). The cast keeps bytes from 0x80 up from turning negative
  // where char is signed.
  const auto b0 = static_cast<std::uint8_t>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t cp;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the one-byte error
  // along with stray continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return {kInvalid, 1};
  }
  std::size_t n = 1;
  for (; n <= need; ++n) {
    // Here n is the number of bytes accepted so far, so the offending byte is left for the next
    // call: E2 82 41 yields an error of size 2, then 'A'.
    if (i + n >= s.size()) return {kInvalid, n};
    const auto b = static_cast<std::uint8_t>(s[i + n]);
    if (b < lo || b > hi) return {kInvalid, n};
    // The narrowed range applies to the second byte alone; later ones may be anything from 80 to
    // BF.
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n};
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::expected<std::u16string, std::string> utf8_to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Step st = decode_one(text, i);
    if (st.cp == kInvalid) {
      return std::unexpected("invalid UTF-8 sequence at byte offset " + std::to_string(i));
    }
    if (st.cp >= 0x10000) {
      // U+1F600 minus 0x10000 is 0xF600: its top ten bits, 0x3D, give D83D and its low ten, 0x200,
      // give DE00.
      out += static_cast<char16_t>(0xD800 + ((st.cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((st.cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(st.cp);
    }
    i += st.size;
  }
  return out;
}

std::expected<std::string, std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  // Only a starting size: one unit can need three bytes.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // The length test must come before text[i + 1] is read; a high surrogate at the very end then
    // falls to the error branch.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      return std::unexpected("unpaired surrogate at code unit " + std::to_string(i));
    }
    append_utf8(out, cp);
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Step st = decode_one(bytes, i);
    if (st.cp == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(i, st.size));
    }
    i += st.size;
  }
  return out;
}

std::size_t utf16_length(std::string_view text) {
  // Ill-formed input counts as its lossy decoding would: one unit per replacement.
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Step st = decode_one(text, i);
    // kInvalid is itself above 0x10000, so without the first test an ill-formed sequence would
    // count as two units.
    units += st.cp != kInvalid && st.cp >= 0x10000 ? 2 : 1;
    i += st.size;
  }
  return units;
}

}  // namespace ombrel::base
