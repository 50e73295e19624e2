// Start at login the freedesktop way: an entry in $XDG_CONFIG_HOME/autostart named after the
// package's desktop file id, made from the package's own entry under $XDG_DATA_DIRS.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/login_start.h"

namespace ombrel::platform {

namespace {

// Larger than any desktop entry; a bigger file is not one of ours.
constexpr std::uintmax_t kMaxEntryBytes = 64 * 1024;

std::string errno_text(const std::string& what, int error = errno) {
  return what + ": " + std::strerror(error);
}

// The system's data folders, in order; the user's own ($XDG_DATA_HOME) are not among them: an
// unpackaged program writes its scheme entry there, and that one names a build folder.
std::vector<std::filesystem::path> data_dirs(std::string& listed) {
  const char* value = std::getenv("XDG_DATA_DIRS");
  listed = value && *value ? value : "/usr/local/share/:/usr/share/";
  std::vector<std::filesystem::path> dirs;
  std::istringstream in(listed);
  for (std::string dir; std::getline(in, dir, ':');) {
    if (!dir.empty() && dir[0] == '/') dirs.emplace_back(dir);
  }
  return dirs;
}

// A regular file (links followed) of at most kMaxEntryBytes; nothing when it is missing.
std::expected<std::optional<std::string>, std::string> read_entry(
    const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || status.type() == std::filesystem::file_type::not_found) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return std::optional<std::string>();
    return std::unexpected(path.string() + ": " + ec.message());
  }
  if (status.type() != std::filesystem::file_type::regular) {
    return std::unexpected(path.string() + ": not a regular file");
  }
  if (std::filesystem::file_size(path, ec) > kMaxEntryBytes || ec) {
    return std::unexpected(path.string() + ": too large for a desktop entry");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errno_text(path.string()));
  return std::optional<std::string>(
      std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// The program an entry's Exec line runs, as the session would find it; empty when none.
std::string entry_program(const std::string& text) {
  GKeyFile* file = g_key_file_new();
  std::string program;
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
    gchar** words = nullptr;
    gint count = 0;
    if (exec && g_shell_parse_argv(exec, &count, &words, nullptr) && count > 0) {
      if (gchar* found = g_find_program_in_path(words[0])) {
        program = found;
        g_free(found);
      }
    }
    g_strfreev(words);
    g_free(exec);
  }
  g_key_file_free(file);
  return program;
}

class AutostartEntry : public LoginStart {
 public:
  explicit AutostartEntry(std::string id) : file_name_(std::move(id) + ".desktop") {}

  Form form() const override { return Form::AutostartEntry; }

  std::expected<std::string, std::string> source() override {
    const std::string kNeedsPackage = "start at login needs Ombrel installed from its package: ";
    std::string listed;
    for (const auto& dir : data_dirs(listed)) {
      const auto path = dir / "applications" / file_name_;
      auto text = read_entry(path);
      if (!text) return std::unexpected(text.error());
      if (!*text) continue;
      // Only the package's entry for this very program: one for another copy would start that.
      std::error_code ec;
      const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
      const std::string program = entry_program(**text);
      if (program.empty()) {
        return std::unexpected(kNeedsPackage + path.string() + " runs no program found on PATH");
      }
      if (ec || !std::filesystem::equivalent(program, self, ec) || ec) {
        return std::unexpected(kNeedsPackage + path.string() + " runs " + program +
                               ", not this program (" + self.string() + ")");
      }
      return std::move(**text);
    }
    return std::unexpected(kNeedsPackage + "no applications/" + file_name_ +
                           " under XDG_DATA_DIRS (" + listed + ")");
  }

  std::expected<std::optional<std::string>, std::string> read() override {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    return read_entry(*path);
  }

  std::expected<void, std::string> write(const std::string& record) override {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(path->parent_path().string() + ": " + ec.message());
    // Crash-safe, then readable to the session like any autostart entry (0644, not 0600).
    if (auto replaced = replace_file(*path, record); !replaced) return replaced;
    if (::chmod(path->c_str(), 0644) != 0) return std::unexpected(errno_text(path->string()));
    return {};
  }

  std::expected<void, std::string> remove() override {
    auto path = entry_path();
    if (!path) return std::unexpected(path.error());
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
      return std::unexpected(errno_text(path->string()));
    }
    return {};
  }

 private:
  std::expected<std::filesystem::path, std::string> entry_path() const {
    // $XDG_CONFIG_HOME/autostart, found as the program's own configuration folder is.
    auto folder = app_config_dir("autostart");
    if (!folder) return std::unexpected(folder.error());
    return *folder / file_name_;
  }

  std::string file_name_;
};

}  // namespace

std::unique_ptr<LoginStart> make_login_start(std::string name) {
  return std::make_unique<AutostartEntry>(std::move(name));
}

}  // namespace ombrel::platform
