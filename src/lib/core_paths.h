// Path texts by the rules of one platform, for the page's path commands. Pure: nothing here
// touches the file system, so no command built on it can read a local file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::app {

enum class PathRules { kPosix, kWindows };

constexpr PathRules host_path_rules() {
#ifdef _WIN32
  return PathRules::kWindows;
#else
  return PathRules::kPosix;
#endif
}

// Windows: '\' and '/' both separate, and results use '\'; a root is "C:\", "C:" (relative to
// the drive), "\\server\share\" or a leading separator. Posix: '/' only.
bool path_is_absolute(std::string_view path, PathRules rules);
// Collapses separators, "." and ".."; keeps a trailing separator; "" is ".".
std::string path_normalize(std::string_view path, PathRules rules);
// Joins the non-empty parts with the separator, then normalises.
std::string path_join(const std::vector<std::string>& parts, PathRules rules);
// From the last part back to the first absolute one, against `cwd`; normalised, without a
// trailing separator except at a root.
std::string path_resolve(const std::vector<std::string>& parts, std::string_view cwd,
                         PathRules rules);
std::string path_dirname(std::string_view path, PathRules rules);
// The last part; without `ext` when it ends with it (and is more than it).
std::string path_basename(std::string_view path, std::optional<std::string_view> ext,
                          PathRules rules);
// From the last '.' of the last part ("" when none, or when the part starts with it).
std::string path_extname(std::string_view path, PathRules rules);

}  // namespace ombrel::app
