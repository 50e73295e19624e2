// Handoff payloads from other processes: decoding never fails, and what decodes encodes back
// to the same text.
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
  if (q.working_directory != p.working_directory || q.arguments != p.arguments) __builtin_trap();
  return 0;
}
