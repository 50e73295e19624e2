#include "base/base64.h"

#include <array>

namespace ombrel::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;
constexpr std::uint8_t kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr auto kTable = make_table();

std::string symbol_error(const char* what, std::uint8_t byte, std::size_t offset) {
  return std::string(what) + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  const std::size_t n = text.size();
  // Padding may only appear in the final group: the last quad, or the short tail when the
  // length is not a multiple of four.
  const std::size_t tail = n % 4 == 0 ? (n == 0 ? 0 : 4) : n % 4;
  const std::size_t tail_start = n - tail;

  // One left-to-right pass, so the first offending character is the one reported.
  std::size_t pad_start = n;  // offset of the first '=' in the final group
  std::size_t symbols_in_tail = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (i < tail_start) {
      if (kTable[b] == kInvalid) return std::unexpected(symbol_error("Invalid symbol ", b, i));
      continue;
    }
    if (b == kPad) {
      // "=" needs at least two symbols before it in its group.
      if (i - tail_start < 2) return std::unexpected(symbol_error("Invalid symbol ", b, i));
      if (pad_start == n) pad_start = i;
      continue;
    }
    // A symbol after padding: the padding was premature.
    if (pad_start != n) return std::unexpected(symbol_error("Invalid symbol ", kPad, pad_start));
    if (kTable[b] == kInvalid) return std::unexpected(symbol_error("Invalid symbol ", b, i));
    ++symbols_in_tail;
  }
  if (tail > 0 && symbols_in_tail < 2) {
    return std::unexpected("Invalid input length: " + std::to_string(n));
  }
  if (n % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  std::vector<std::uint8_t> out;
  out.reserve(tail_start / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  const std::size_t end = tail_start + symbols_in_tail;
  for (std::size_t i = 0; i < end; ++i) {
    acc = (acc << 6) | kTable[static_cast<std::uint8_t>(text[i])];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // Bits left over must be zero, or the text is not the canonical encoding of the bytes.
  if (acc != 0) {
    return std::unexpected(
        symbol_error("Invalid last symbol ", static_cast<std::uint8_t>(text[end - 1]), end - 1));
  }
  return out;
}

}  // namespace ombrel::base
