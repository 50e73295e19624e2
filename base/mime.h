// Media-type recognition from content, with an extension fallback.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::base {

// The media type recognised from `content`, or "" when unrecognised.
std::string sniff_mime(std::span<const std::uint8_t> content);
// The media type for the extension of `path` ("text/html" for ".html"), or "" when unknown.
std::string mime_from_extension(std::string_view path);

}  // namespace ombrel::base
