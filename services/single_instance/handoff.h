// The bytes a second start hands to the first instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::services::single_instance {

// What a second start sends: working directory, "|", the arguments joined by "|" (program
// path first), NUL. The separator is not escaped, as peers of every version expect: a "|"
// inside a piece splits it on the receiving side.
struct HandoffPayload {
  std::string working_directory;
  std::vector<std::string> arguments;

  std::string encode() const;
  // Reads up to the first NUL, as UTF-8 with invalid sequences replaced by U+FFFD, split at
  // every "|": the first piece is the working directory, the rest the arguments.
  static HandoffPayload decode(std::string_view bytes);
};

}  // namespace ombrel::services::single_instance
