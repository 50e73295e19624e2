/*
 * Guesses a media type from leading bytes or from a file name. Content sniffing runs from specific
 * to general: markup, fixed signatures, container formats, byte-order marks, and last a scan for
 * bytes that text does not contain. The first hit decides, so the order of the checks and of the
 * signature table is part of the behaviour. The extension lookup is independent of the content,
 * and both functions return an empty string when nothing matches.
 */
#include "base/mime.h"

#include <algorithm>
#include <array>
#include <optional>

namespace ombrel::base {
namespace {

// Only the head of a resource is examined, as a browser does.
constexpr std::size_t kHeaderSize = 1445;

using Bytes = std::span<const std::uint8_t>;

// The length test comes first, so short content simply fails to match and callers need no size
// checks of their own.
bool starts_with(Bytes b, std::string_view magic, std::size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
}

bool is_html_whitespace(std::uint8_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

// Changes ASCII letters only, so other bytes compare exactly and no locale is involved.
std::uint8_t upper(std::uint8_t c) { return c >= 'a' && c <= 'z' ? c - 0x20 : c; }

// A markup opener (upper case here), matched case-insensitively and followed by a space
// or '>' so that "<a" does not match "<article".
bool tag_at(Bytes b, std::size_t at, std::string_view tag) {
  // Using <= rather than < demands one byte beyond the tag, because the terminator is read below.
  // Content that ends right after "<html" therefore does not match.
  if (b.size() <= at + tag.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (upper(b[at + i]) != static_cast<std::uint8_t>(tag[i])) return false;
  }
  const std::uint8_t end = b[at + tag.size()];
  return end == ' ' || end == '>';
}

// Returns a type only for markup at the first non-whitespace byte; nullopt lets sniff_mime go on
// to the binary signatures.
std::optional<std::string> sniff_markup(Bytes b) {
  std::size_t at = 0;
  while (at < b.size() && is_html_whitespace(b[at])) ++at;
  // Entries must be upper case, since tag_at raises only the content's bytes before comparing.
  static constexpr std::array<std::string_view, 17> kHtml = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  for (auto tag : kHtml) {
    if (tag_at(b, at, tag)) return "text/html";
  }
  // Unlike the HTML tags, this prefix is case-sensitive and needs no terminator. Leading
  // whitespace has been skipped here too.
  if (starts_with(b.subspan(at), "<?xml")) return "text/xml";
  return std::nullopt;
}

// One fixed signature: the content must hold these bytes at this offset to get the type.
struct Magic {
  std::string_view bytes;
  std::size_t offset;
  std::string_view type;
};

using namespace std::string_view_literals;
// Embedded NULs need the literal's length, hence the sv suffix.
constexpr Magic kMagic[] = {
    {"%PDF-"sv, 0, "application/pdf"},
    {"%!PS-Adobe-"sv, 0, "application/postscript"},
    {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    {"\xFF\xD8\xFF"sv, 0, "image/jpeg"},
    {"GIF87a"sv, 0, "image/gif"},
    {"GIF89a"sv, 0, "image/gif"},
    {"\x00\x00\x01\x00"sv, 0, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, 0, "image/x-icon"},
    {"BM"sv, 0, "image/bmp"},
    {"wOFF"sv, 0, "font/woff"},
    {"wOF2"sv, 0, "font/woff2"},
    {"OTTO"sv, 0, "font/otf"},
    {"ttcf"sv, 0, "font/collection"},
    {"\x00\x01\x00\x00"sv, 0, "font/ttf"},
    {"\x00"
     "asm"sv,
     0, "application/wasm"},
    {"PK\x03\x04"sv, 0, "application/zip"},
    {"\x1F\x8B\x08"sv, 0, "application/gzip"},
    {"Rar!\x1A\x07"sv, 0, "application/x-rar-compressed"},
    {"OggS\x00"sv, 0, "application/ogg"},
    {"ID3"sv, 0, "audio/mpeg"},
    {"fLaC"sv, 0, "audio/flac"},
    {"\x1A\x45\xDF\xA3"sv, 0, "video/webm"},
};

// Bytes that never occur in text.
bool is_binary(std::uint8_t c) {
  // Tab, line feed, form feed, carriage return and escape (0x1B) are left out and count as text.
  // So do 0x7F and bytes from 0x80 up, which lets UTF-8 and single-byte encodings pass.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string sniff_mime(std::span<const std::uint8_t> content) {
  // The view is cut to the head, so a binary byte after the first 1445 does not stop content from
  // being called text.
  const Bytes b = content.first(std::min(content.size(), kHeaderSize));
  if (b.empty()) return "";
  if (auto markup = sniff_markup(b)) return *markup;
  for (const auto& m : kMagic) {
    if (starts_with(b, m.bytes, m.offset)) return std::string(m.type);
  }
  // RIFF containers carry a four-byte size at offsets 4 to 7, so the format name is compared at
  // offset 8.
  if (starts_with(b, "RIFF") && starts_with(b, "WEBPVP", 8)) return "image/webp";
  if (starts_with(b, "RIFF") && starts_with(b, "WAVE", 8)) return "audio/wav";
  if (starts_with(b, "RIFF") && starts_with(b, "AVI ", 8)) return "video/avi";
  // The first four bytes hold the box size, so "ftyp" sits at offset 4 and the brand at offset 8.
  // Brands other than "avif" are reported as MP4.
  if (starts_with(b, "ftyp", 4)) {
    if (starts_with(b, "avif", 8)) return "image/avif";
    return "video/mp4";
  }
  // Byte-order marks announce text whatever follows.
  if (starts_with(b, "\xFE\xFF") || starts_with(b, "\xFF\xFE") || starts_with(b, "\xEF\xBB\xBF")) {
    return "text/plain";
  }
  // This must come after the signatures: a head such as "%PDF-1.7" is made of text bytes alone and
  // would otherwise be reported as plain text.
  if (std::ranges::none_of(b, is_binary)) return "text/plain";
  return "";
}

std::string mime_from_extension(std::string_view path) {
  // Both separators are recognised on every platform. Cutting the directory first keeps a dot in
  // "v1.2/readme" from being taken for an extension.
  const auto slash = path.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  // The text after the last dot counts: "a.tar.gz" looks up "gz" and ".html" looks up "html". A
  // trailing dot leaves an empty string, which matches no entry.
  std::string ext(name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; });

  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"xhtml", "application/xhtml+xml"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"cjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"xml", "text/xml"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"csv", "text/csv"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"apng", "image/apng"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/x-icon"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"gz", "application/gzip"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"flac", "audio/flac"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return std::string(type);
  }
  return "";
}

}  // namespace ombrel::base
