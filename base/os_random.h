// The operating system's cryptographic random source.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace ombrel::base {

std::expected<void, std::string> os_random(std::span<std::uint8_t> out);

}  // namespace ombrel::base
