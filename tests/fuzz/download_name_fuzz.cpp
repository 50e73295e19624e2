// Names a server or page suggests for a download: the safe name is always one harmless
// component of the folder, and making it safe again changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/download_names.h"

using namespace ombrel::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string name = safe_download_name(text);
  if (name.empty() || name.size() > kMaxDownloadNameBytes || name.front() == '.' ||
      name.front() == ' ' || name.find_first_of("/\\") != std::string::npos) {
    __builtin_trap();
  }
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) __builtin_trap();
  }
  if (safe_download_name(name) != name) __builtin_trap();
  const std::string numbered = numbered_download_name(name, 7);
  if (numbered.find(" (7)") == std::string::npos) __builtin_trap();
  return 0;
}
