#include "services/updater/update_folder.h"

#include <array>
#include <cstdint>
#include <system_error>

#include "base/os_random.h"

namespace ombrel::services::updater {

namespace fs = std::filesystem;

std::string path_utf8(const fs::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}

fs::path path_from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

void empty_directory(const fs::path& directory) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

std::expected<fs::path, std::string> make_update_directory(const fs::path& parent,
                                                           std::string_view app_name,
                                                           std::string_view version) {
  using Fail = std::unexpected<std::string>;
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string stem = std::string(app_name) + "-" + std::string(version) + "-updater-";
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = stem;
    while (name.size() < stem.size() + 6) {
      std::array<std::uint8_t, 16> random{};
      if (auto ok = base::os_random(random); !ok) return Fail(ok.error());
      for (std::uint8_t r : random) {
        // 248 = 4 * 62: no bias.
        if (r < 248 && name.size() < stem.size() + 6) name += kAlphabet[r % 62];
      }
    }
    const fs::path path = parent / path_from_utf8(name);
    std::error_code error;
    if (fs::create_directory(path, error)) return path;
    if (error) return Fail(error.message());
    // The name exists already: draw again.
  }
  return Fail("could not find a free name for the update directory");
}

}  // namespace ombrel::services::updater
