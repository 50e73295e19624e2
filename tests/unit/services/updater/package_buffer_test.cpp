// The download buffer: sized from an announced length or grown, bounded by the limit, and its
// memory from the operating system with or without huge pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "platform/page_memory.h"
#include "services/updater/package_buffer.h"

namespace {

using ombrel::platform::PageBlock;
using ombrel::services::updater::PackageBuffer;
using ombrel::services::updater::PageSource;

constexpr std::size_t kMiB = 1024 * 1024;

std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), seed);
  return bytes;
}

// What the buffer asked of the operating system.
struct Calls {
  int maps = 0, grows = 0;
  bool refuse = false;
};
Calls calls;
PageSource counted() {
  return {.map = [](std::size_t size, bool huge) -> std::optional<PageBlock> {
            ++calls.maps;
            if (calls.refuse) return std::nullopt;
            return ombrel::platform::map_pages(size, huge);
          },
          .grow = [](const PageBlock& block, std::size_t size, std::size_t used,
                     bool huge) -> std::optional<PageBlock> {
            ++calls.grows;
            if (calls.refuse) return std::nullopt;
            return ombrel::platform::grow_pages(block, size, used, huge);
          },
          .unmap = ombrel::platform::unmap_pages};
}

TEST(PackageBuffer, HoldsEveryChunkInOrder) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> announced;
    std::size_t total, chunk;
    int maps, grows;  // one block for an announced length; doubling without one
  };
  const Case cases[] = {
      {"announced, large", 9 * kMiB + 5, 9 * kMiB + 5, 16 * 1024 + 3, 1, 0},
      {"announced, small", 1000, 1000, 7, 1, 0},
      {"unknown length", std::nullopt, 9 * kMiB + 5, 512 * 1024 + 1, 1, 4},
      {"announced too short", 100, 3 * kMiB, 64 * 1024, 1, 3},
  };
  for (const auto& c : cases) {
    calls = {};
    PackageBuffer buffer(64 * kMiB, counted());
    if (c.announced) {
      ASSERT_TRUE(buffer.reserve(*c.announced)) << c.what;
    }
    const auto bytes = pattern(c.total, 3);
    for (std::size_t at = 0; at < bytes.size(); at += c.chunk) {
      const std::size_t n = std::min(c.chunk, bytes.size() - at);
      ASSERT_TRUE(buffer.append({bytes.data() + at, n})) << c.what;
    }
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin(), bytes.end())) << c.what;
    EXPECT_EQ(calls.maps, c.maps) << c.what;
    EXPECT_EQ(calls.grows, c.grows) << c.what;
    // Moving the buffer hands over the block without copying it.
    const auto* data = buffer.data();
    PackageBuffer moved = std::move(buffer);
    EXPECT_EQ(moved.data(), data) << c.what;
    EXPECT_EQ(moved.size(), bytes.size()) << c.what;
    EXPECT_EQ(buffer.size(), 0u) << c.what;
  }
}

TEST(PackageBuffer, NeverPastTheLimit) {
  const auto bytes = pattern(100, 1);
  PackageBuffer buffer(100);
  // An announced length over the limit reserves only the limit.
  ASSERT_TRUE(buffer.reserve(1u << 30));
  EXPECT_LT(buffer.capacity(), 1u << 20);
  ASSERT_TRUE(buffer.append({bytes.data(), 60}));
  const std::span<const std::uint8_t> rest(bytes.data() + 60, 40);
  EXPECT_FALSE(buffer.over_limit(rest));
  std::vector<std::uint8_t> one_more(41, 9);
  EXPECT_TRUE(buffer.over_limit(one_more));
  EXPECT_FALSE(buffer.append(one_more));
  EXPECT_EQ(buffer.size(), 60u);  // nothing of a refused chunk is written
  ASSERT_TRUE(buffer.append(rest));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin(), bytes.end()));
  EXPECT_FALSE(buffer.append(std::vector<std::uint8_t>(1, 0)));
  EXPECT_TRUE(buffer.append({}));
}

TEST(PackageBuffer, RefusedMemoryIsAFailureNotAFault) {
  calls = {};
  calls.refuse = true;
  PackageBuffer buffer(64 * kMiB, counted());
  EXPECT_FALSE(buffer.reserve(8 * kMiB));
  const auto bytes = pattern(1000, 0);
  EXPECT_FALSE(buffer.append(bytes));
  EXPECT_FALSE(buffer.over_limit(bytes));  // refused for memory, not for the limit
  EXPECT_EQ(buffer.size(), 0u);
  // Growth refused keeps what was written.
  calls.refuse = false;
  ASSERT_TRUE(buffer.append(bytes));
  calls.refuse = true;
  EXPECT_FALSE(buffer.append(pattern(2 * kMiB, 0)));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin(), bytes.end()));
}

TEST(PageMemory, ZeroFilledWritableAndGrownInPlaceOfItsBytes) {
  // With and without huge pages: where the system has none, the same block of ordinary pages.
  for (const bool huge : {true, false}) {
    auto block = ombrel::platform::map_pages(5 * kMiB + 1, huge);
    ASSERT_TRUE(block) << huge;
    ASSERT_GE(block->size, 5 * kMiB + 1);
    EXPECT_TRUE(huge || !block->huge);
    EXPECT_EQ(std::count(block->data, block->data + block->size, 0),
              static_cast<std::ptrdiff_t>(block->size));
    const auto bytes = pattern(block->size, 5);
    std::copy(bytes.begin(), bytes.end(), block->data);
    auto grown = ombrel::platform::grow_pages(*block, 3 * block->size, block->size, huge);
    ASSERT_TRUE(grown) << huge;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), grown->data));
    EXPECT_EQ(std::count(grown->data + bytes.size(), grown->data + grown->size, 0),
              static_cast<std::ptrdiff_t>(grown->size - bytes.size()));
    ombrel::platform::unmap_pages(*grown);
  }
  EXPECT_FALSE(ombrel::platform::map_pages(0, true));
}

}  // namespace
