// A decoded image: straight (non-premultiplied) RGBA, rows top to bottom.
#pragma once

#include <cstdint>
#include <vector>

namespace ombrel::platform {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  bool valid() const {
    return width > 0 && height > 0 && rgba.size() == std::size_t{width} * height * 4;
  }
};

}  // namespace ombrel::platform
