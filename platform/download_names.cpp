/*
 * Turns a name suggested by a page or server into one file name for the downloads folder, and
 * builds numbered variants of it. The text is cut to its last path component, then rebuilt code
 * point by code point with bad ones replaced or dropped. Trimming, shortening and the device name
 * check come after that, because they must see the cleaned text. Numbering uses the same extension
 * split as shortening.
 */
#include "platform/download_names.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ombrel::platform {

namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// One code point at `text[at]` and its length; kInvalid (length 1) for a byte that starts no
// well-formed sequence.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong ones, and
    // leads above 0xF4 lie past U+10FFFF.
    return {kInvalid, 1};
  }
  if (at + length > text.size()) return {kInvalid, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {kInvalid, 1};
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // The bytes E0 80 AF would decode to 0x2F, a slash in overlong form; min is 0x800 for three
  // bytes, so they are refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kInvalid, 1};
  return {cp, length};
}

// Invisible marks that reorder or hide text: "gpj.exe" shown as "exe.jpg".
bool invisible(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Refused in names by other systems the folder may be shared with.
bool foreign_reserved(char32_t c) {
  // No slash or backslash here: the caller has already cut the name after the last one.
  return c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*';
}

bool trimmed(char c) { return c == ' ' || c == '.'; }

std::string trim(std::string text) {
  const auto first = std::find_if_not(text.begin(), text.end(), trimmed);
  text.erase(text.begin(), first);
  while (!text.empty() && trimmed(text.back())) text.pop_back();
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Device names that a file of that stem would open on Windows.
bool device_name(std::string_view name) {
  const std::string stem = lower(name.substr(0, name.find('.')));
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

// Where the extension starts ("report|.pdf", "archive|.tar.gz"); npos for none.
std::size_t extension_start(std::string_view name) {
  const std::string low = lower(name);
  for (std::string_view twin : {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst"}) {
    // Strictly longer, so a name that is only ".tar.gz" does not get an empty stem. Lowering goes
    // byte by byte, so sizes in low and name agree.
    if (low.size() > twin.size() && low.ends_with(twin)) return name.size() - twin.size();
  }
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// At most `limit` bytes of `text`, cut before a code point.
std::string_view cut(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. If it continues a code point, that code point goes
  // whole: three bytes at 199 to 201 with a limit of 200 move end back to 199.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  // The last component that has anything in it: "../../x" is "x", "dir/" is "dir".
  while (!suggested.empty() && (suggested.back() == '/' || suggested.back() == '\\')) {
    suggested.remove_suffix(1);
  }
  const std::size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  std::string name;
  for (std::size_t at = 0; at < suggested.size();) {
    const auto [cp, length] = decode(suggested, at);
    if (cp == kInvalid || control(cp) || foreign_reserved(cp)) {
      name += '_';
    } else if (!invisible(cp)) {
      name.append(suggested.substr(at, length));
    }
    at += length;
  }
  // After the filter, because dropping an invisible mark can bring a dot to the front: U+200B
  // followed by ".bashrc" ends as "bashrc".
  name = trim(std::move(name));

  if (name.size() > kMaxDownloadNameBytes) {
    const std::size_t ext = extension_start(name);
    const std::size_t ext_size = ext == std::string::npos ? 0 : name.size() - ext;
    // A 250-byte name ending in ".pdf" keeps 196 bytes of stem and 4 of extension. Beyond 20
    // bytes, the text after the dot counts as ordinary name and is cut with the rest.
    if (ext_size > 0 && ext_size <= 20) {
      std::string stem(cut(name.substr(0, ext), kMaxDownloadNameBytes - ext_size));
      name = trim(std::move(stem)) + name.substr(ext);
    } else {
      name = trim(std::string(cut(name, kMaxDownloadNameBytes)));
    }
  }
  if (name.empty() || name.front() == '.') return kFallbackDownloadName;
  if (device_name(name)) {
    name.insert(0, "_");
    if (name.size() > kMaxDownloadNameBytes)
      name = trim(std::string(cut(name, kMaxDownloadNameBytes)));
  }
  return name;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::size_t ext = extension_start(name);
  // With a 32-bit n the suffix adds at most 13 bytes, so a 200-byte name grows to 213 at most.
  const std::string suffix = " (" + std::to_string(n) + ")";
  if (ext == std::string_view::npos) return std::string(name) + suffix;
  return std::string(name.substr(0, ext)) + suffix + std::string(name.substr(ext));
}

}  // namespace ombrel::platform
