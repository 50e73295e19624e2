/*
 * Encodes bytes as base-85 text, turning each group of four, read as one big-endian number, into
 * five digits; empty input gives an empty string.
 */
#include "base/z85.h"

namespace ombrel::base {
namespace {
constexpr char kZ85[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}  // namespace

std::expected<std::string, std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) {
    return std::unexpected("Z85 input length " + std::to_string(bytes.size()) +
                           " is not a multiple of 4");
  }
  std::string out(bytes.size() / 4 * 5, '\0');
  for (std::size_t i = 0, o = 0; i < bytes.size(); i += 4, o += 5) {
    std::uint32_t v = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                      (std::uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    // Most significant digit first.
    for (int d = 4; d >= 0; --d) {
      // Five digits suffice, as 85^5 exceeds 2^32. Bytes 00 00 00 56 make 86, which becomes
      // "00011".
      out[o + d] = kZ85[v % 85];
      v /= 85;
    }
  }
  return out;
}

}  // namespace ombrel::base
