#include "platform/windows/icon.h"

#include <algorithm>
#include <vector>

namespace ombrel::platform {

HICON icon_from_bgra(int width, int height, std::span<const std::uint32_t> bgra) {
  if (width <= 0 || height <= 0 || bgra.size() != static_cast<std::size_t>(width) * height) {
    return nullptr;
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = width;
  header.bV5Height = -height;  // top-down
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour || !bits) {
    if (colour) DeleteObject(colour);
    return nullptr;
  }
  std::copy(bgra.begin(), bgra.end(), static_cast<std::uint32_t*>(bits));
  // An all-zero mask: the colour bitmap's alpha decides.
  const std::vector<std::uint8_t> zeros(static_cast<std::size_t>((width + 15) / 16 * 2) * height);
  HBITMAP mask = CreateBitmap(width, height, 1, 1, zeros.data());
  ICONINFO info{TRUE, 0, 0, mask, colour};
  HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
  DeleteObject(colour);
  if (mask) DeleteObject(mask);
  return icon;
}

}  // namespace ombrel::platform
