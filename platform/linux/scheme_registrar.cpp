// The scheme's handler as the freedesktop way has it: a desktop entry under
// $XDG_DATA_HOME/applications naming the MIME type x-scheme-handler/<scheme>, made the default
// in $XDG_CONFIG_HOME/mimeapps.list.
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/scheme_registrar.h"

namespace ombrel::platform {

namespace {

constexpr char kDefaults[] = "Default Applications";
constexpr char kAdded[] = "Added Associations";

// Only an absolute path counts: an empty or relative value is treated as unset. With
// XDG_CONFIG_HOME unset and HOME=/home/u, the fallback ".config" gives /home/u/.config. When
// neither variable will do, the error names the one asked for.
std::expected<std::filesystem::path, std::string> xdg_dir(const char* variable,
                                                          const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return std::filesystem::path(value);
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::filesystem::path(home) / fallback;
  return std::unexpected(std::string("neither ") + variable + " nor HOME is set");
}

// Frees the error, so whatever else is needed from it must be read before this call.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Loads `path` into `file`; a missing file is an empty one.
std::expected<void, std::string> load(GKeyFile* file, const std::filesystem::path& path) {
  GError* error = nullptr;
  // Comments are kept because the same key file is written back over the user's own mimeapps.list.
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) return {};
  if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
    g_error_free(error);
    return {};
  }
  return std::unexpected(path.string() + ": " + take_error(error));
}

// Serialises the whole key file, so groups and keys that were loaded but not changed are written
// back too.
std::expected<void, std::string> save(GKeyFile* file, const std::filesystem::path& path) {
  gsize size = 0;
  gchar* data = g_key_file_to_data(file, &size, nullptr);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  auto done = replace_file(path, std::string_view(data, size));
  g_free(data);
  return done;
}

// Sets or clears `desktop` as the handler of `mime` in mimeapps.list.
std::expected<void, std::string> set_default(const std::string& mime, const std::string& desktop,
                                             bool on) {
  auto config = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());
  const auto path = *config / "mimeapps.list";
  GKeyFile* file = g_key_file_new();
  auto loaded = load(file, path);
  // Stopping here keeps a file that exists but cannot be read or parsed from being replaced by a
  // nearly empty one.
  if (!loaded) {
    g_key_file_free(file);
    return loaded;
  }
  // The two groups are written differently: for "app.desktop" the default is "app.desktop" and the
  // added association is "app.desktop;", a list of one.
  const std::string list = desktop + ";";
  if (on) {
    g_key_file_set_string(file, kDefaults, mime.c_str(), desktop.c_str());
    g_key_file_set_string(file, kAdded, mime.c_str(), list.c_str());
  } else {
    for (const char* group : {kDefaults, kAdded}) {
      gchar* current = g_key_file_get_string(file, group, mime.c_str(), nullptr);
      // Either spelling counts as ours, in both groups. A value that names another program, or a
      // longer list such as "app.desktop;other.desktop;", is left as it is. A missing key gives
      // null and is skipped.
      if (current && (current == desktop || current == list)) {
        g_key_file_remove_key(file, group, mime.c_str(), nullptr);
      }
      g_free(current);
    }
  }
  auto saved = save(file, path);
  g_key_file_free(file);
  return saved;
}

// Registers the scheme for the current user through two files: the desktop entry itself and the
// default in mimeapps.list. Both `write` and `remove` handle the entry first and touch
// mimeapps.list only if that worked, so an error from the second step leaves the first one done.
class DesktopEntryRegistrar : public SchemeRegistrar {
 public:
  Form form() const override { return Form::DesktopEntry; }

  std::expected<void, std::string> write(const SchemeRegistration& r) override {
    auto path = entry_path(r);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(path->parent_path().string() + ": " + ec.message());
    // The entry goes first so that mimeapps.list is not pointed at an entry that failed to be
    // written.
    if (auto done = replace_file(*path, r.desktop_file); !done) return done;
    return set_default(r.mime_type, r.desktop_file_name, true);
  }

  std::expected<void, std::string> remove(const SchemeRegistration& r) override {
    auto path = entry_path(r);
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    // A file that is already gone is not an error here, so removing twice still goes on to clear
    // the default.
    std::filesystem::remove(*path, ec);
    if (ec) return std::unexpected(path->string() + ": " + ec.message());
    return set_default(r.mime_type, r.desktop_file_name, false);
  }

  // Has three results: the Exec text, an empty optional when the entry or its Exec key is missing,
  // and an error when the file exists but cannot be loaded. It reads only the entry, so it does
  // not tell whether mimeapps.list still names it as the default.
  std::expected<std::optional<std::string>, std::string> command(
      const SchemeRegistration& r) override {
    auto path = entry_path(r);
    if (!path) return std::unexpected(path.error());
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    std::optional<std::string> exec;
    if (!g_key_file_load_from_file(file, path->c_str(), G_KEY_FILE_NONE, &error)) {
      // Must be worked out before `take_error` frees the error.
      const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
      const std::string text = take_error(error);
      g_key_file_free(file);
      if (missing) return exec;
      return std::unexpected(path->string() + ": " + text);
    }
    // The raw value: the comparison is with the text as written.
    if (gchar* value = g_key_file_get_value(file, "Desktop Entry", "Exec", nullptr)) {
      exec = value;
      g_free(value);
    }
    g_key_file_free(file);
    return exec;
  }

 private:
  // The one place that builds the entry's path, so writing, removing and reading agree on the
  // file.
  static std::expected<std::filesystem::path, std::string> entry_path(const SchemeRegistration& r) {
    auto data = xdg_dir("XDG_DATA_HOME", ".local/share");
    if (!data) return std::unexpected(data.error());
    return *data / "applications" / r.desktop_file_name;
  }
};

// True when two command lines split into the same words, however each one quotes them.
bool same_command(const std::string& a, const std::string& b) {
  // Both start as null because a failed first parse skips the second, and the frees below run in
  // every case. A line that cannot be parsed, such as one with an unclosed quote, equals nothing,
  // not even itself. As an example, "/opt/app" %u and /opt/app %u both split into two equal words.
  gchar** a_words = nullptr;
  gchar** b_words = nullptr;
  gint a_count = 0;
  gint b_count = 0;
  bool same = g_shell_parse_argv(a.c_str(), &a_count, &a_words, nullptr) &&
              g_shell_parse_argv(b.c_str(), &b_count, &b_words, nullptr) && a_count == b_count;
  // The counts are known to be equal by now, so the index stays inside both arrays.
  for (gint i = 0; same && i < a_count; ++i) same = std::string_view(a_words[i]) == b_words[i];
  g_strfreev(a_words);
  g_strfreev(b_words);
  return same;
}

// An installed package's own desktop entry registers the scheme for every user: nothing is
// written under the user's folders, and what is registered is read from that entry.
class PackagedEntryRegistrar : public SchemeRegistrar {
 public:
  explicit PackagedEntryRegistrar(std::filesystem::path entry) : entry_(std::move(entry)) {}

  Form form() const override { return Form::DesktopEntry; }

  // Only checks: it succeeds when the package's entry already lists the MIME type and has an Exec
  // line, and otherwise reports an error.
  std::expected<void, std::string> write(const SchemeRegistration& r) override {
    auto exec = command(r);
    if (!exec) return std::unexpected(exec.error());
    if (!*exec) return std::unexpected("the installed package does not handle " + r.mime_type);
    return {};
  }

  // Refuses in every case, without looking at the entry.
  std::expected<void, std::string> remove(const SchemeRegistration& r) override {
    return std::unexpected(r.mime_type +
                           " is registered by the installed package; removing the package "
                           "removes it");
  }

  // The entry's Exec line when the entry lists the MIME type.
  std::expected<std::optional<std::string>, std::string> command(
      const SchemeRegistration& r) override {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    std::optional<std::string> exec;
    if (!g_key_file_load_from_file(file, entry_.c_str(), G_KEY_FILE_NONE, &error)) {
      const bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
      const std::string text = take_error(error);
      g_key_file_free(file);
      if (missing) return exec;
      return std::unexpected(entry_.string() + ": " + text);
    }
    gsize count = 0;
    // Without a MimeType key the list is null and the count stays 0, so the loop does not run and
    // the type counts as not listed.
    gchar** types = g_key_file_get_string_list(file, "Desktop Entry", "MimeType", &count, nullptr);
    bool listed = false;
    for (gsize i = 0; i < count; ++i) listed = listed || r.mime_type == types[i];
    g_strfreev(types);
    // When the words match, the caller gets `r.command` itself, so a plain text comparison with it
    // succeeds despite different quoting. A different command is returned as the entry has it, and
    // a missing Exec line leaves the result empty.
    gchar* value = g_key_file_get_value(file, "Desktop Entry", "Exec", nullptr);
    // The package writes its Exec line without quotes; it is still our command.
    if (listed && value) exec = same_command(value, r.command) ? r.command : std::string(value);
    g_free(value);
    g_key_file_free(file);
    return exec;
  }

 private:
  std::filesystem::path entry_;
};

}  // namespace

std::unique_ptr<SchemeRegistrar> make_scheme_registrar() {
  return std::make_unique<DesktopEntryRegistrar>();
}

// The entry is not opened here but at each call that needs it, so a wrong path shows up only then,
// and a later change to the file is seen.
std::unique_ptr<SchemeRegistrar> make_packaged_scheme_registrar(std::filesystem::path entry) {
  return std::make_unique<PackagedEntryRegistrar>(std::move(entry));
}

}  // namespace ombrel::platform
