/*
 * Draws 16 bytes from the system's random source and returns them as 20 characters of Z85 text, or
 * the source's error.
 */
#include <array>

#include "base/os_random.h"
#include "base/z85.h"
#include "runtime/bridge.h"

namespace ombrel::runtime {

std::expected<std::string, std::string> make_invocation_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto drawn = base::os_random(bytes); !drawn) return std::unexpected(drawn.error());
  auto key = base::z85_encode(bytes);
  bytes.fill(0);
  return key;
}

}  // namespace ombrel::runtime
