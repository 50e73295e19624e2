// The window-state file as found on disk: reading never crashes, and what reads writes back
// to a text that reads the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/window_state/geometry.h"

using namespace ombrel::services::window_state;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto states = read_geometry(text);
  if (!states) return 0;
  auto again = read_geometry(write_geometry(*states));
  if (!again || *again != *states) __builtin_trap();
  return 0;
}
