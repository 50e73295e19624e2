/*
 * Fills the buffer from the system-preferred generator in chunks of at most 2^30 bytes, because
 * BCryptGenRandom takes a ULONG length and a size_t may not fit one.
 */
#include "base/os_random.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

namespace ombrel::base {

std::expected<void, std::string> os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    NTSTATUS st =
        BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return std::unexpected(std::string("OS random source failed"));
    done += chunk;
  }
  return {};
}

}  // namespace ombrel::base
