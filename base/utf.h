// Strict UTF-8 <-> UTF-16 conversion.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ombrel::base {

// Fails on invalid UTF-8.
std::expected<std::u16string, std::string> utf8_to_utf16(std::string_view text);
// Fails on an unpaired surrogate.
std::expected<std::string, std::string> utf16_to_utf8(std::u16string_view text);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Number of UTF-16 code units `text` encodes to; an ill-formed sequence counts as the one
// U+FFFD that utf8_lossy puts in its place.
std::size_t utf16_length(std::string_view text);

}  // namespace ombrel::base
