#include "platform/page_memory.h"

#include <sys/mman.h>

#include <limits>

namespace ombrel::platform {

namespace {

// The x86-64 and arm64 transparent huge page size; a block aligned to it and a multiple of it
// can be backed by huge pages from end to end.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kPage = 4096;

std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

void ask_for_huge(PageBlock& block) {
  block.huge = madvise(block.data, block.size, MADV_HUGEPAGE) == 0;
}

}  // namespace

std::optional<PageBlock> map_pages(std::size_t size, bool huge) {
  if (size == 0 || size > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
  const std::size_t align = huge ? kHugePage : kPage;
  const std::size_t length = round_up(size, align);
  // Mapped one alignment larger, then trimmed to an aligned start.
  const std::size_t mapped = length + (huge ? kHugePage : 0);
  void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return std::nullopt;
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const auto aligned = round_up(start, align);
  if (aligned > start) munmap(raw, aligned - start);
  if (const auto tail = start + mapped - (aligned + length); tail > 0) {
    munmap(reinterpret_cast<void*>(aligned + length), tail);
  }
  PageBlock block{reinterpret_cast<std::uint8_t*>(aligned), length, false};
  if (huge) ask_for_huge(block);
  return block;
}

std::optional<PageBlock> grow_pages(const PageBlock& block, std::size_t size, std::size_t,
                                    bool huge) {
  if (!block.data) return map_pages(size, huge);
  if (size <= block.size) return block;
  if (size > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
  // The kernel moves the pages themselves: nothing is copied and nothing is held twice.
  const std::size_t length = round_up(size, huge ? kHugePage : kPage);
  void* moved = mremap(block.data, block.size, length, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return std::nullopt;
  PageBlock grown{static_cast<std::uint8_t*>(moved), length, false};
  if (huge) ask_for_huge(grown);
  return grown;
}

void unmap_pages(const PageBlock& block) {
  if (block.data) munmap(block.data, block.size);
}

}  // namespace ombrel::platform
