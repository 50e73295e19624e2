// A decoded image: straight (non-premultiplied) RGBA, rows top to bottom.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace ombrel::platform {

// Copies share one set of pixels: the images built into the program are used where they lie,
// and an image made at run time is held once, however many holders it has.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
  std::shared_ptr<const void> owner;   // keeps `rgba` alive; empty for constant data

  // Pixels that live as long as the program (the built-in images).
  static RgbaImage constant(std::uint32_t width, std::uint32_t height,
                            std::span<const std::uint8_t> rgba) {
    return {width, height, rgba, nullptr};
  }
  static RgbaImage owning(std::uint32_t width, std::uint32_t height,
                          std::vector<std::uint8_t> rgba) {
    auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(rgba));
    return {width, height, std::span<const std::uint8_t>(*held), held};
  }

  bool valid() const {
    return width > 0 && height > 0 && rgba.size() == std::size_t{width} * height * 4;
  }
};

}  // namespace ombrel::platform
