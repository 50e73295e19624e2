/*
 * Collects a download in one block of pages that a single object owns. append copies to the end of
 * the bytes held and asks reserve for more room when needed; both keep size_ within limit_.
 */
#include "services/updater/package_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ombrel::services::updater {

namespace {
// Without an announced length the block doubles from here, so a small package stays small.
constexpr std::uint64_t kFirstBlock = 1024 * 1024;
}  // namespace

PackageBuffer::PackageBuffer(std::uint64_t limit, PageSource source)
    : limit_(limit), source_(source) {}

// Leaves `other` without a block, so the pages are unmapped by one owner only.
PackageBuffer::PackageBuffer(PackageBuffer&& other) noexcept
    : limit_(other.limit_),
      source_(other.source_),
      block_(std::exchange(other.block_, {})),
      size_(std::exchange(other.size_, 0)) {}

PackageBuffer& PackageBuffer::operator=(PackageBuffer&& other) noexcept {
  if (this != &other) {
    // The old block must go back through its own source, before source_ is replaced.
    source_.unmap(block_);
    limit_ = other.limit_;
    source_ = other.source_;
    block_ = std::exchange(other.block_, {});
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

PackageBuffer::~PackageBuffer() { source_.unmap(block_); }

bool PackageBuffer::reserve(std::uint64_t size) {
  // The request is clipped, so true can mean less room than was asked for.
  size = std::min(size, limit_);
  if (size <= block_.size) return true;
  if (!block_.data) {
    auto block = source_.map(static_cast<std::size_t>(size), size >= kHugeFrom);
    if (!block) return false;
    block_ = *block;
    return true;
  }
  auto grown = source_.grow(block_, static_cast<std::size_t>(size), size_, size >= kHugeFrom);
  if (!grown) return false;
  block_ = *grown;
  return true;
}

bool PackageBuffer::over_limit(std::span<const std::uint8_t> chunk) const {
  // Subtracting cannot wrap, as size_ stays within limit_; adding the two sizes could.
  return chunk.size() > limit_ - size_;
}

bool PackageBuffer::append(std::span<const std::uint8_t> chunk) {
  // An empty chunk may have a null pointer, which memcpy must not get.
  if (chunk.empty()) return true;
  if (over_limit(chunk)) return false;
  const std::uint64_t needed = size_ + chunk.size();
  if (needed > block_.size) {
    // With a 5 MiB limit, a full 4 MiB block asks for 5 MiB, not 8.
    const std::uint64_t doubled = std::max<std::uint64_t>(kFirstBlock, 2 * block_.size);
    if (!reserve(std::max(needed, std::min(doubled, limit_)))) return false;
  }
  std::memcpy(block_.data + size_, chunk.data(), chunk.size());
  size_ += chunk.size();
  return true;
}

}  // namespace ombrel::services::updater
