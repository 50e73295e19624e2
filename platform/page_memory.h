// Large zero-filled blocks of memory straight from the operating system, for buffers of a few
// hundred MiB written once from start to end (a downloaded package). The first write to each
// fresh page faults; on Linux such blocks are backed by huge pages where the kernel allows it,
// which turns tens of thousands of faults into a few hundred.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ombrel::platform {

struct PageBlock {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;  // at least what was asked for: whole pages
  bool huge = false;     // the kernel was asked for huge pages and agreed
};

// A block of at least `size` bytes (size > 0), zero-filled; `huge` asks for huge pages and
// falls back to ordinary ones when the system has none. Nothing when memory is refused.
std::optional<PageBlock> map_pages(std::size_t size, bool huge);
// The block enlarged to at least `size` bytes, its first `used` bytes kept (`huge` as above);
// on failure the old block is left as it was.
std::optional<PageBlock> grow_pages(const PageBlock& block, std::size_t size, std::size_t used,
                                    bool huge);
// Gives the block back; an empty block is nothing.
void unmap_pages(const PageBlock& block);

}  // namespace ombrel::platform
