#include "platform/page_memory.h"

#include <windows.h>

#include <cstring>
#include <limits>

namespace ombrel::platform {

// Committed pages are zero-filled and take physical memory only when first written; large
// pages need a privilege a user rarely holds, so ordinary ones serve every block.
std::optional<PageBlock> map_pages(std::size_t size, bool) {
  constexpr std::size_t kPage = 4096;
  if (size == 0 || size > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
  const std::size_t length = (size + kPage - 1) / kPage * kPage;
  void* data = VirtualAlloc(nullptr, length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!data) return std::nullopt;
  return PageBlock{static_cast<std::uint8_t*>(data), length, false};
}

std::optional<PageBlock> grow_pages(const PageBlock& block, std::size_t size, std::size_t used,
                                    bool) {
  if (size <= block.size && block.data) return block;
  auto grown = map_pages(size, false);
  if (!grown) return std::nullopt;
  if (used > 0) std::memcpy(grown->data, block.data, used);
  unmap_pages(block);
  return grown;
}

void unmap_pages(const PageBlock& block) {
  if (block.data) VirtualFree(block.data, 0, MEM_RELEASE);
}

}  // namespace ombrel::platform
