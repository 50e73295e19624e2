#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/desktop.h"

namespace ombrel::platform {

namespace {
bool spawn_argv(std::vector<std::string> args) {
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                       nullptr, nullptr);
}

// Where GIO knows no handler: xdg-open, which also asks the desktop and $BROWSER; without it,
// the first command of $BROWSER (a ":" list; "%s" stands for the address, else it is
// appended). Neither goes through a shell.
bool open_without_gio(const char* uri) {
  if (spawn_argv({"xdg-open", uri})) return true;
  const char* browser = std::getenv("BROWSER");
  if (!browser || !*browser) return false;
  std::string first(browser);
  first = first.substr(0, first.find(':'));
  gint argc = 0;
  gchar** parsed = nullptr;
  if (!g_shell_parse_argv(first.c_str(), &argc, &parsed, nullptr)) return false;
  std::vector<std::string> args;
  bool placed = false;
  for (gint i = 0; i < argc; ++i) {
    std::string a = parsed[i];
    for (std::size_t at = a.find("%s"); at != std::string::npos; at = a.find("%s", at)) {
      a.replace(at, 2, uri);
      at += std::strlen(uri);
      placed = true;
    }
    args.push_back(std::move(a));
  }
  g_strfreev(parsed);
  if (!placed) args.emplace_back(uri);
  return spawn_argv(std::move(args));
}

std::expected<void, std::string> launch_uri(const char* uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  const bool no_handler = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
  std::string text = error ? error->message : "cannot open";
  if (error) g_error_free(error);
  if (no_handler && open_without_gio(uri)) return {};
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
