// Z85 (ZeroMQ base-85) encoding; input length must be a multiple of 4.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace ombrel::base {

std::expected<std::string, std::string> z85_encode(std::span<const std::uint8_t> bytes);

}  // namespace ombrel::base
