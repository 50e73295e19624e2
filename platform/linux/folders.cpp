/*
 * Maps a fixed set of folder names to the user's folders as GLib reports them. The special folders
 * come from a table, the base folders from direct comparisons; names match exactly, and an unknown
 * one gives nullopt.
 */
#include <glib.h>

#include "platform/folders.h"

namespace ombrel::platform {

std::optional<std::string> user_folder(std::string_view name) {
  // GLib returns null for a special folder that is not configured; null and empty both become
  // nullopt. The path is copied, as GLib keeps its string.
  auto text = [](const char* path) -> std::optional<std::string> {
    if (!path || !*path) return std::nullopt;
    return std::string(path);
  };
  struct Special {
    std::string_view name;
    GUserDirectory dir;
  };
  static constexpr Special kSpecial[] = {
      {"audio", G_USER_DIRECTORY_MUSIC},        {"desktop", G_USER_DIRECTORY_DESKTOP},
      {"document", G_USER_DIRECTORY_DOCUMENTS}, {"download", G_USER_DIRECTORY_DOWNLOAD},
      {"picture", G_USER_DIRECTORY_PICTURES},   {"public", G_USER_DIRECTORY_PUBLIC_SHARE},
      {"template", G_USER_DIRECTORY_TEMPLATES}, {"video", G_USER_DIRECTORY_VIDEOS},
  };
  for (const Special& s : kSpecial) {
    if (s.name == name) return text(g_get_user_special_dir(s.dir));
  }
  if (name == "home") return text(g_get_home_dir());
  if (name == "cache") return text(g_get_user_cache_dir());
  if (name == "config") return text(g_get_user_config_dir());
  if (name == "data") return text(g_get_user_data_dir());
  if (name == "temp") return text(g_get_tmp_dir());
  return std::nullopt;
}

}  // namespace ombrel::platform
