// The small pieces of HTTP's grammar the core checks: tokens, field values, media types.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrel::base {

// A character of an HTTP token: a letter, a digit or one of "!#$%&'*+-.^_`|~".
bool is_token_char(unsigned char c);
// A header name and the like: one or more token characters.
bool is_token(std::string_view text);
// A header value the core reads: visible ASCII, spaces and tabs.
bool is_field_value(std::string_view text);
// The lower-case essence "type/subtype" of a media type, or nothing if it is not one.
std::optional<std::string> media_essence(std::string_view value);

}  // namespace ombrel::base
