// An icon image as GdkPixbuf, at the size tray hosts and notification servers draw.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/image.h"

namespace ombrel::platform {

struct IconPixbuf {
  GdkPixbuf* pixbuf = nullptr;  // the caller's reference
  bool scaled = false;          // a copy: `image`'s pixels are no longer read
};

// `image` over its own pixels, or a copy scaled to at most 128 pixels a side when larger.
// `image` must be valid.
IconPixbuf icon_pixbuf(const RgbaImage& image);

}  // namespace ombrel::platform
