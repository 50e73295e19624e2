#include "config/image_data.h"

namespace ombrel::config {

RgbaImage RgbaImage::from(const ImageData& data) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(data.rgba);
  return RgbaImage{data.width, data.height, std::vector<std::uint8_t>(first, first + data.size)};
}

}  // namespace ombrel::config
