/*
 * Presents a built-in image's char pixels as unsigned bytes, taking dimensions and size as given.
 */
#include "config/image_data.h"

namespace ombrel::config {

RgbaImage RgbaImage::from(const ImageData& data) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(data.rgba);
  return RgbaImage{data.width, data.height, std::span<const std::uint8_t>(first, data.size)};
}

}  // namespace ombrel::config
