/*
 * Checks the images built into the program, first by size and a few pixels, then against the icon
 * files in the source tree. The embedded data is plain RGBA bytes, while the files hold PNG
 * images. The full pixel comparison needs libpng, so it is compiled only when OMBREL_TEST_WITH_PNG
 * is defined.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "config/image_data.h"

#ifdef OMBREL_TEST_WITH_PNG
#include <png.h>
#endif

namespace ombrel::config {
namespace {

// A file that cannot be opened gives an empty string, so tests that index into the result assert
// its size first.
std::string read_source_file(const std::string& relative) {
  std::ifstream in(std::string(OMBREL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Goes from the highest address down, so the bytes 20 00 read as 32. The cast stops a signed char
// of 0x80 or more from setting the upper bits. The caller keeps at + bytes within the string.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::array<std::uint8_t, 4> pixel_at(const ImageData& img, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other without padding, four bytes a pixel: in a 16-wide image, pixel (8, 5)
  // starts at byte (5 * 16 + 8) * 4 = 352.
  const auto* p = reinterpret_cast<const std::uint8_t*>(img.rgba) + (y * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(EmbeddedImages, SizesAndSpotPixels) {
  struct Case {
    const char* name;
    const ImageData& image;
    std::uint32_t side;
    std::size_t bytes;
  };
  const Case cases[] = {{"window icon", kDefaultWindowIconData, 16, 1024},
                        {"tray image", kTrayImageData, 512, 1048576}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.image.width, c.side);
    EXPECT_EQ(c.image.height, c.side);
    // Asserted because pixel_at checks no bounds; 16 * 16 * 4 = 1024 and 512 * 512 * 4 = 1048576.
    ASSERT_EQ(c.image.size, c.bytes);
    // The canopy's dark green high on the dome; paper right of the handle; the corner of the
    // rounded tile left transparent.
    using Rgba = std::array<std::uint8_t, 4>;
    EXPECT_EQ(pixel_at(c.image, c.side / 2, c.side * 35 / 100), (Rgba{0x2A, 0x3B, 0x2E, 0xFF}));
    EXPECT_EQ(pixel_at(c.image, c.side * 3 / 4, c.side * 85 / 100), (Rgba{0xFA, 0xF8, 0xF2, 0xFF}));
    EXPECT_EQ(pixel_at(c.image, 0, 0)[3], 0);
  }
}

TEST(EmbeddedImages, IconFileHoldsSevenPngImages) {
  const std::string ico = read_source_file("icons/icon.ico");
  ASSERT_GE(ico.size(), 6u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u) << "type icon";
  ASSERT_EQ(le(ico, 4, 2), 7u);
  const std::uint32_t sides[] = {16, 24, 32, 48, 64, 128, 256};
  for (std::size_t i = 0; i < std::size(sides); ++i) {
    SCOPED_TRACE(sides[i]);
    // A 6-byte header comes before the 16-byte entries, so entry 2 starts at 38.
    const std::size_t entry = 6 + 16 * i;
    ASSERT_LE(entry + 16, ico.size());
    // 256 is written as 0 in the one-byte fields.
    EXPECT_EQ(le(ico, entry, 1), sides[i] % 256);
    EXPECT_EQ(le(ico, entry + 1, 1), sides[i] % 256);
    EXPECT_EQ(le(ico, entry + 6, 2), 32u) << "bits per pixel";
    const auto size = le(ico, entry + 8, 4), offset = le(ico, entry + 12, 4);
    // Widened before the addition, so that with a 64-bit size_t two large 32-bit values cannot
    // wrap to a small sum.
    ASSERT_LE(std::size_t{offset} + size, ico.size());
    EXPECT_EQ(ico.substr(offset, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // PNG header: IHDR width and height, big-endian.
    EXPECT_EQ(static_cast<unsigned char>(ico[offset + 19]), sides[i] & 0xff);
    // The width fills bytes 16 to 19 of the PNG, so 256 has 1 here and 0 in the byte after.
    EXPECT_EQ(static_cast<unsigned char>(ico[offset + 18]), sides[i] >> 8);
  }
}

#ifdef OMBREL_TEST_WITH_PNG
std::string decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  // Set before PNG_IMAGE_SIZE is used, which computes the buffer size from the format.
  image.format = PNG_FORMAT_RGBA;
  std::string out(PNG_IMAGE_SIZE(image), '\0');
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  return out;
}

TEST(EmbeddedImages, PixelsEqualTheDecodedSourceImages) {
  const std::string ico = read_source_file("icons/icon.ico");
  ASSERT_GE(ico.size(), 22u);
  // The first entry begins at byte 6, so its size field is at 14 and its offset field at 18.
  const std::string first = ico.substr(le(ico, 18, 4), le(ico, 14, 4));
  const std::string from_ico = decode(first);
  EXPECT_EQ(from_ico, std::string(kDefaultWindowIconData.rgba, kDefaultWindowIconData.size));
  const std::string from_png = decode(read_source_file("icons/icon.png"));
  EXPECT_EQ(from_png, std::string(kTrayImageData.rgba, kTrayImageData.size));
}
#endif

}  // namespace
}  // namespace ombrel::config
