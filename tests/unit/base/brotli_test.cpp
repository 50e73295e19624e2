// The Brotli libraries link and work on both builds (Debian's on Linux, the cross-built
// static ones on Windows).
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace {

// Decodes in one call. The size goes in as the buffer's capacity and comes back as the number of
// bytes written, so text over 256 bytes cannot be decoded here. The returned string means
// something only when the result is success.
std::string decompress(const std::vector<std::uint8_t>& stream, BrotliDecoderResult* result) {
  std::array<std::uint8_t, 256> buffer{};
  std::size_t size = buffer.size();
  *result = BrotliDecoderDecompress(stream.size(), stream.data(), &size, buffer.data());
  return {reinterpret_cast<const char*>(buffer.data()), size};
}

// A phrase of 24 UTF-8 bytes three times over, 72 in all, which fits the buffer above.
const std::string kText = "Ombrel 를 여는 중…Ombrel 를 여는 중…Ombrel 를 여는 중…";

// Fixed bytes test the decoder on its own, without relying on the linked encoder.
TEST(Brotli, DecodesAStreamFromAnotherEncoder) {
  // Quality 11, window 22.
  const std::vector<std::uint8_t> stream = {
      0x1b, 0x47, 0x00, 0xf8, 0x8d, 0xd4, 0x5e, 0x71, 0x8a, 0x13, 0xbd, 0x04,
      0x79, 0x5a, 0x7f, 0x7a, 0xa4, 0x31, 0xb7, 0x65, 0x25, 0x01, 0xc5, 0x59,
      0x5b, 0x5b, 0x20, 0x75, 0x3a, 0xe0, 0x8d, 0xce, 0x85, 0x55, 0x71, 0xc2,
      0x33, 0x41, 0x25, 0x86, 0xe7, 0xd9, 0xba, 0x7b, 0xda, 0x8e, 0x6f, 0x27};
  BrotliDecoderResult result;
  EXPECT_EQ(decompress(stream, &result), kText);
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);

  std::vector<std::uint8_t> damaged = stream;
  // Flips every bit of one byte in the middle; the output is ignored and only the result counts.
  damaged[10] ^= 0xff;
  decompress(damaged, &result);
  EXPECT_NE(result, BROTLI_DECODER_RESULT_SUCCESS);
}

TEST(Brotli, RoundTripsThroughTheEncoder) {
  // Allocated for the worst case, so the encoder cannot run out of room.
  std::vector<std::uint8_t> stream(BrotliEncoderMaxCompressedSize(kText.size()));
  std::size_t size = stream.size();
  ASSERT_TRUE(BrotliEncoderCompress(
      BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, kText.size(),
      reinterpret_cast<const std::uint8_t*>(kText.data()), &size, stream.data()));
  // The encoder has replaced the capacity in size with the real length; the unused tail is cut off
  // before decoding.
  stream.resize(size);
  BrotliDecoderResult result;
  EXPECT_EQ(decompress(stream, &result), kText);
  EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
}

}  // namespace
