/*
 * Fills the whole buffer from getrandom, asking again for the rest after a signal or a short read;
 * any other error ends the call with its message.
 */
#include "base/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace ombrel::base {

std::expected<void, std::string> os_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("OS random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace ombrel::base
