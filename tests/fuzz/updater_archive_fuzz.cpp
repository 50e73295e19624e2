// Update packages: form detection and zip extraction into a fresh directory, which must hold
// everything written.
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
  (void)extract_zip(bytes, root / "out");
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
