// The downloaded package in memory: one block sized from the announced length when there is
// one, written chunk by chunk in place, never larger than the download limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/page_memory.h"

namespace ombrel::services::updater {

// Where a buffer's memory comes from; tests put failing sources in.
struct PageSource {
  decltype(&platform::map_pages) map = platform::map_pages;
  decltype(&platform::grow_pages) grow = platform::grow_pages;
  decltype(&platform::unmap_pages) unmap = platform::unmap_pages;
};

class PackageBuffer {
 public:
  // Blocks from this size up ask for huge pages; smaller ones are not worth a 2 MiB page.
  static constexpr std::size_t kHugeFrom = 4 * 1024 * 1024;

  explicit PackageBuffer(std::uint64_t limit, PageSource source = {});
  PackageBuffer(PackageBuffer&& other) noexcept;
  PackageBuffer& operator=(PackageBuffer&& other) noexcept;
  PackageBuffer(const PackageBuffer&) = delete;
  PackageBuffer& operator=(const PackageBuffer&) = delete;
  ~PackageBuffer();

  // Room for `size` bytes in one block (a length the server announced, at most the limit).
  // False when the memory is refused; the buffer then grows as the bytes come.
  bool reserve(std::uint64_t size);
  // Copies `chunk` after the bytes held. False, with nothing written, when the chunk would take
  // the buffer past its limit or the memory is refused (over_limit tells which).
  bool append(std::span<const std::uint8_t> chunk);
  bool over_limit(std::span<const std::uint8_t> chunk) const;

  const std::uint8_t* data() const { return block_.data; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return block_.size; }
  const std::uint8_t* begin() const { return block_.data; }
  const std::uint8_t* end() const { return block_.data + size_; }
  bool huge_pages() const { return block_.huge; }

 private:
  std::uint64_t limit_;
  PageSource source_;
  platform::PageBlock block_;
  std::size_t size_ = 0;
};

}  // namespace ombrel::services::updater
