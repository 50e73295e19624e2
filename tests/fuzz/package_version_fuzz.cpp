// The release tool's package readers: any bytes, of any of the four forms, give a version or a
// clear error, within the read limits, and leave no temporary file behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "release/package_version.h"

using namespace ombrel::release;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root = [] {
    const fs::path dir = fs::temp_directory_path() / "ombrel-package-version-fuzz";
    std::error_code ec;
    fs::remove_all(dir, ec);  // what an earlier run that crashed left
    fs::create_directories(dir);
    ::setenv("TMPDIR", dir.c_str(), 1);
    return dir;
  }();
  const std::span<const std::uint8_t> bytes(data, size);
  // Small limits, so that inputs the fuzzer can reach run into them.
  constexpr ReadLimits kLimits{
      .max_member_bytes = 1 << 20, .max_archive_bytes = 1 << 20, .max_archive_entries = 64};
  auto version = read_package_version(bytes, kLimits);
  if (!version && version.error().empty()) std::abort();
  if (version && version->empty()) std::abort();
  // The same bytes through each reader directly, whatever their form.
  (void)pe_version(bytes);
  (void)control_field_version(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size > 0 && data[0] == '!') (void)deb_version(bytes, kLimits);
  if (!fs::is_empty(root)) std::abort();
  return 0;
}
