// Text cut into lines.
#pragma once

#include <string_view>
#include <vector>

namespace ombrel::base {

// Lines without their "\n" or "\r\n"; a final line break ends no further line.
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace ombrel::base
