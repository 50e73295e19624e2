// Standard-alphabet base64 with required padding.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::base {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// Errors: "Invalid symbol B, offset N.", "Invalid input length: N",
// "Invalid last symbol B, offset N.", "Invalid padding".
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace ombrel::base
