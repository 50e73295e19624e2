/*
 * Wraps an RGBA image as a GdkPixbuf without copying, or shrinks it into a separate copy when a
 * side exceeds the limit.
 */
#include "platform/linux/icon_pixbuf.h"

#include <algorithm>

namespace ombrel::platform {

IconPixbuf icon_pixbuf(const RgbaImage& image) {
  // No destroy callback is passed, so `image` must outlive an unscaled result.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  constexpr int kMaxSide = 128;
  if (image.width <= kMaxSide && image.height <= kMaxSide) return {pixbuf, false};
  // 512x256 gives f = 0.25 and 128x64; 1000x4 would round to a height of 0, hence the minimum of
  // 1.
  const double f = static_cast<double>(kMaxSide) / std::max(image.width, image.height);
  GdkPixbuf* small =
      gdk_pixbuf_scale_simple(pixbuf, std::max(1, static_cast<int>(image.width * f)),
                              std::max(1, static_cast<int>(image.height * f)), GDK_INTERP_BILINEAR);
  g_object_unref(pixbuf);
  return {small, true};
}

}  // namespace ombrel::platform
