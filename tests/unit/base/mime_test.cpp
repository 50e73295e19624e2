/*
 * Checks the two ways of finding a media type: from the first bytes of the content and from a
 * path's extension. Both answer with an empty string when they recognise nothing, and sniffing
 * falls back to text/plain for content without binary bytes.
 */
#include <gtest/gtest.h>

#include "base/mime.h"

namespace {

using ombrel::base::mime_from_extension;
using ombrel::base::sniff_mime;

// Passes the view's full length on, so content with NUL bytes arrives whole.
std::string sniff(std::string_view s) {
  return sniff_mime({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

TEST(Mime, SniffsMarkup) {
  // Leading whitespace is skipped and case is ignored, but any other text in front hides the tag.
  // "<article>" begins like "<a" and fails on the r that follows, and "<html" fails because the
  // end of input does not close a tag name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<!DOCTYPE html><html lang=\"ko\">", "text/html"},
      {"<!doctype HTML>", "text/html"},
      {" \t\r\n\x0c<html>", "text/html"},
      {"<HEAD>", "text/html"},
      {"<script src=a.js>", "text/html"},
      {"<body class=x>", "text/html"},
      {"<p>hi", "text/html"},
      {"<a href=x>", "text/html"},
      {"<!-- note -->", "text/html"},
      {"<?xml version=\"1.0\"?>", "text/xml"},
      // A tag name must end in a space or '>'.
      {"<article>", "text/plain"},
      {"<html", "text/plain"},
      {"<htmlx>", "text/plain"},
      {"x<html>", "text/plain"},
  };
  for (const auto& [content, type] : cases) EXPECT_EQ(sniff(content), type) << content;
}

TEST(Mime, SniffsBinaryFormatsByMagic) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the NUL bytes, where a plain literal would be cut at the first one. The
  // mp4 literal is split since \x20 would otherwise swallow the f of "ftyp" as another hex digit.
  // RIFF alone is not enough: the name at offset 8 has to be WEBP. The second byte-order mark wins
  // even though NULs follow it.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv, "image/png"},
      {"\xff\xd8\xff\xe0\0\x10JFIF"sv, "image/jpeg"},
      {"GIF89a\x01\0"sv, "image/gif"},
      {"GIF87a\x01\0"sv, "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "sv, "image/webp"},
      {"\0\0\x01\0\x07\0\x10\x10"sv, "image/x-icon"},
      {"%PDF-1.7\n"sv, "application/pdf"},
      {"wOFF\0\x01\0\0"sv, "font/woff"},
      {"wOF2\0\x01\0\0"sv, "font/woff2"},
      {"\0asm\x01\0\0\0"sv, "application/wasm"},
      {"PK\x03\x04\x14\0"sv, "application/zip"},
      {"\x1f\x8b\x08\0\0\0"sv, "application/gzip"},
      {"\0\0\0\x20"
       "ftypisom"sv,
       "video/mp4"},
      // Byte-order marks mean text, unknown binary means nothing.
      {"\xef\xbb\xbfhello"sv, "text/plain"},
      {"\xff\xfeh\0i\0"sv, "text/plain"},
      {"\x01\x02\x03\x04"sv, ""},
      {"RIFF\x24\0\0\0XXXX"sv, ""},
      {""sv, ""},
  };
  for (const auto& [content, type] : cases) {
    // Prints the content escaped, as many of these cases hold unprintable bytes.
    EXPECT_EQ(sniff(content), type) << testing::PrintToString(content);
  }
}

TEST(Mime, PlainTextIsTextWithoutBinaryBytes) {
  EXPECT_EQ(sniff("body { color: red }\n"), "text/plain");
  EXPECT_EQ(sniff("{\"a\":1}\r\n\x1b[0m"), "text/plain");  // ESC is allowed
  EXPECT_EQ(sniff("한국어 텍스트"), "text/plain");
  // One NUL is enough to make content binary, as is the vertical tab below. The length of 9 is
  // spelled out to get past the NUL.
  EXPECT_EQ(sniff(std::string_view("text\0more", 9)), "");
  EXPECT_EQ(sniff("text\x0bmore"), "");
}

TEST(Mime, MapsExtensions) {
  // Only what follows the last dot of the last path segment counts, in either case: "app.js.map"
  // is judged by "map", and the dot in "/dir.d/file" belongs to a directory.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"page.HTM", "text/html"},
      {"/a/b/app.js", "text/javascript"},
      {"mod.mjs", "text/javascript"},
      {"style.css", "text/css"},
      {"data.json", "application/json"},
      {"app.js.map", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"i.png", "image/png"},
      {"i.jpg", "image/jpeg"},
      {"i.JPEG", "image/jpeg"},
      {"i.gif", "image/gif"},
      {"i.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"m.wasm", "application/wasm"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"readme.txt", "text/plain"},
      {"/chats", ""},
      {"/dir.d/file", ""},
      {"archive.unknown", ""},
      {"trailing.", ""},
      {"", ""},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_from_extension(path), type) << path;
}

}  // namespace
