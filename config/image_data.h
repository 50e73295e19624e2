// Images built into the executable as raw RGBA (8 bits per channel, rows top to bottom).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ombrel::config {

// Constant pixel data, generated at build time from the icon files.
struct ImageData {
  std::uint32_t width;
  std::uint32_t height;
  std::size_t size;  // width * height * 4
  const char* rgba;
};

// From the first image of icons/icon.ico (16 x 16).
extern const ImageData kDefaultWindowIconData;
// From icons/icon.png, the tray entry's image (512 x 512).
extern const ImageData kTrayImageData;

// A view of one of the images above: the pixels stay where the program holds them, so every
// holder shares the one copy.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;

  static RgbaImage from(const ImageData& data);
};

}  // namespace ombrel::config
