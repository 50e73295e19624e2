// The bytes a second start hands to the first instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::services::single_instance {

// The record name of the second start's activation token.
inline constexpr std::string_view kActivationRecord = "activation-token=";
// Longer tokens, or ones with bytes outside printable ASCII, are no launcher's: dropped.
inline constexpr std::size_t kMaxActivationToken = 512;

bool valid_activation_token(std::string_view token);

// What a second start sends: working directory, "|", the arguments joined by "|" (program
// path first), NUL. The separator is not escaped, as peers of every version expect: a "|"
// inside a piece splits it on the receiving side.
//
// After that NUL may follow records of the form "name=value" NUL. Every earlier reader stops
// at the first NUL, so a first instance of an older version takes the arguments and ignores
// the records; this one ignores the records it does not know. The only record so far is the
// activation token of the second start (Wayland's XDG_ACTIVATION_TOKEN, X11's startup id),
// which lets the first instance's window take the focus the launcher granted. It never joins
// the arguments.
struct HandoffPayload {
  std::string working_directory;
  std::vector<std::string> arguments;
  std::string activation_token{};  // empty: none (or none valid)

  std::string encode() const;
  // Reads up to the first NUL, as UTF-8 with invalid sequences replaced by U+FFFD, split at
  // every "|": the first piece is the working directory, the rest the arguments. Then the
  // records: the first valid activation token is kept.
  static HandoffPayload decode(std::string_view bytes);
};

}  // namespace ombrel::services::single_instance
