#include <gio/gio.h>

#include "platform/linux/desktop.h"

namespace ombrel::platform {

namespace {
std::expected<void, std::string> launch_uri(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = error ? error->message : "cannot open";
  if (error) g_error_free(error);
  return std::unexpected(text + " (" + uri + ")");
}

std::expected<void, std::string> launch_path(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  gchar* uri = g_file_get_uri(file);
  auto result = launch_uri(uri);
  g_free(uri);
  g_object_unref(file);
  return result;
}
}  // namespace

std::expected<void, std::string> GioShell::open_default(std::string_view target) {
  const std::string text(target);
  // An address with a scheme goes to that scheme's handler; anything else is a file.
  if (gchar* scheme = g_uri_parse_scheme(text.c_str())) {
    g_free(scheme);
    return launch_uri(text.c_str());
  }
  return launch_path(text);
}

std::expected<void, std::string> GioShell::open_folder(std::string_view path) {
  // The directory's own handler is the file manager.
  return launch_path(std::string(path));
}

std::expected<void, std::string> GioShell::launch(std::string_view program,
                                                  std::string_view argument) {
  const std::string prog(program), arg(argument);
  gchar* argv[] = {const_cast<gchar*>(prog.c_str()), const_cast<gchar*>(arg.c_str()), nullptr};
  GError* error = nullptr;
  if (g_spawn_async(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                    &error)) {
    return {};
  }
  std::string text = error ? error->message : "cannot start " + prog;
  if (error) g_error_free(error);
  return std::unexpected(text);
}

}  // namespace ombrel::platform
