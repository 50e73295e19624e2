// Update packages: form detection and zip extraction into a fresh directory, which must hold
// everything written, within the caps, and nothing after a failure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "services/updater/install.h"

using namespace ombrel::services::updater;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (detect_package_form(bytes) != PackageForm::Zip) return 0;
  static const fs::path root = fs::temp_directory_path() / "ombrel-archive-fuzz";
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root / "out");
  // Small caps, so that inputs the fuzzer can reach run into them.
  constexpr ArchiveLimits kLimits{.max_entries = 64, .max_bytes = 1 << 20};
  const bool extracted = extract_zip(bytes, root / "out", kLimits).has_value();
  // A refused archive leaves nothing behind.
  if (!extracted && !fs::is_empty(root / "out")) std::abort();
  (void)find_installer(root / "out");
  // Nothing may appear beside the extraction directory.
  for (const auto& entry : fs::directory_iterator(root)) {
    if (entry.path().filename() != "out") std::abort();
  }
  for (const auto& entry : fs::recursive_directory_iterator(root / "out")) {
    if (entry.is_symlink()) std::abort();
  }
  return 0;
}
