// Handoff payloads from other processes: decoding never fails, what decodes encodes back to
// the same text and token, a token kept is a valid one, and the arguments are those of the
// bytes before the first NUL alone.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/single_instance/handoff.h"

using ombrel::services::single_instance::HandoffPayload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const HandoffPayload p = HandoffPayload::decode(bytes);
  const std::string again = p.encode();
  const HandoffPayload q = HandoffPayload::decode(again);
  if (q.working_directory != p.working_directory || q.arguments != p.arguments ||
      q.activation_token != p.activation_token) {
    __builtin_trap();
  }
  if (!p.activation_token.empty() &&
      !ombrel::services::single_instance::valid_activation_token(p.activation_token)) {
    __builtin_trap();
  }
  const HandoffPayload head = HandoffPayload::decode(bytes.substr(0, bytes.find('\0')));
  if (head.working_directory != p.working_directory || head.arguments != p.arguments) {
    __builtin_trap();
  }
  return 0;
}
