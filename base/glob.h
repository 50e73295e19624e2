// Whole-text glob match: '*' any run of characters, '?' exactly one character.
#pragma once

#include <string_view>

namespace ombrel::base {

bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace ombrel::base
