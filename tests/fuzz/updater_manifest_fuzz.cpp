// Update endpoint answers: JSON, the manifest reader and the choice of platform entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "services/updater/manifest.h"

using namespace ombrel::services::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto json = parse_manifest_json({reinterpret_cast<const char*>(data), size});
  if (!json) return 0;
  auto manifest = read_manifest(*json);
  if (!manifest) return 0;
  (void)select_entry(*manifest, std::nullopt, {"windows-x86_64-nsis", "windows-x86_64"});
  (void)select_entry(*manifest, "windows-x86_64-msi", {});
  return 0;
}
