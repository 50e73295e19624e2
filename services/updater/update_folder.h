// The fresh folder an update package is written or unpacked into, shared by every installer
// that needs one, and the path text both systems take.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ombrel::services::updater {

// A new directory "<app>-<version>-updater-XXXXXX" inside `parent`; XXXXXX are letters or
// digits from the OS random source, drawn again while the name exists.
std::expected<std::filesystem::path, std::string> make_update_directory(
    const std::filesystem::path& parent, std::string_view app_name, std::string_view version);

// Removes everything inside `directory`, which was empty before.
void empty_directory(const std::filesystem::path& directory);

// The path's UTF-8 text and back, on both systems.
std::string path_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace ombrel::services::updater
