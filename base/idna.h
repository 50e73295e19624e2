// Domain to ASCII (UTS #46 / IDNA) through the OS or a system library.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ombrel::base {

// `domain` is percent-decoded UTF-8; returns the lower-case ASCII form or an error.
std::expected<std::string, std::string> idna_to_ascii(std::string_view domain);

}  // namespace ombrel::base
