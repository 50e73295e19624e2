/*
 * Replaces and reads small files, finds the configuration folder, reports on the running process
 * and looks after the launcher's activation token. replace_file writes a temporary beside the
 * target and renames it into place; remove_replace_leftovers clears temporaries that an
 * interrupted replacement left. The activation functions share one kept token:
 * keep_activation_token must run before GTK opens the display and forget_activation_variables
 * after it, while start_activation_token returns the kept copy.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ombrel::platform {

namespace {

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// write may accept only part of the data, so the loop continues with the rest; empty data succeeds
// without a call.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n, so a sequence cut off by the end of the text is
    // rejected before it is read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with cp = 3 and ends as 3 * 64 + 0x29 =
      // 0xE9.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Two-byte overlongs already fail at the lead byte (C0, C1). Here E0 80 80 fails as 0, and F4
    // 90 80 80 as 0x110000.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

// Only builds the path and creates nothing: with HOME=/home/user and no absolute XDG_CONFIG_HOME,
// "autostart" gives /home/user/.config/autostart.
std::expected<std::filesystem::path, std::string> app_config_dir(std::string_view identifier) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // Relative values are to be ignored.
  if (config && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return std::unexpected("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
  }
  return base / std::string(identifier);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content) {
  // In the target's own folder, so the rename stays within one file system and readers see either
  // the old file or the whole new one. mkstemp creates it with mode 0600, which the replaced file
  // then has; callers wanting another mode must set it afterwards.
  std::string temp = path.string() + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(errno_text(temp));
  // The data must be on disk before the rename, or a power loss could leave the new name on
  // incomplete content.
  const bool written = write_all(fd, content) && ::fsync(fd) == 0;
  const int saved = errno;
  if (::close(fd) != 0 || !written) {
    // close can overwrite errno, so a failed write or fsync gets its own cause back; close's errno
    // is reported only when the data was written.
    errno = written ? errno : saved;
    // The text is built before unlink, which may change errno.
    auto error = errno_text(path.string());
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    auto error = errno_text(path.string());
    ::unlink(temp.c_str());
    return std::unexpected(error);
  }
  // The rename itself reaches the disk with the folder.
  const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
  // Best effort: the new content is already in place, so a failure here is not reported.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_size) {
  // No O_NONBLOCK would leave open() waiting for a writer on a FIFO; no O_NOFOLLOW would
  // read a link to /dev/zero without end.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  // Checked on the open descriptor, not the path, so the file examined is the one read even if the
  // name is replaced meanwhile.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
      static_cast<std::uint64_t>(st.st_size) <= max_size) {
    // Read one byte past the limit: the file may have grown since fstat.
    std::string data(max_size + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // With max_size 10 the buffer holds 11 bytes: got == 11 means too large and gives nullopt,
    // while an empty file gives an empty string.
    if (!failed && got <= max_size) {
      data.resize(got);
      text = std::move(data);
    }
  }
  ::close(fd);
  return text;
}

// Must not run while replace_file is working on the same path, since its live temporary matches
// too. Errors are ignored, and a missing folder ends the loop at once.
void remove_replace_leftovers(const std::filesystem::path& path) {
  // mkstemp's names: the path, ".", six letters or digits.
  const std::string prefix = path.filename().string() + ".";
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For "config.json" the prefix has 12 characters, so only 18-character names such as
    // "config.json.a1B2c3" go on to the check of the tail.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    const std::string_view tail = std::string_view(name).substr(prefix.size());
    const bool random = std::ranges::all_of(tail, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    std::error_code type_ec;
    // symlink_status does not follow links, so a link with a matching name stays.
    if (random && it->symlink_status(type_ec).type() == std::filesystem::file_type::regular) {
      std::error_code rm_ec;
      std::filesystem::remove(it->path(), rm_ec);
    }
  }
}

std::expected<std::string, std::string> executable_path() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("executable path: " + ec.message());
  return exe.string();
}

// Empty when the folder cannot be determined or its path is not valid UTF-8.
std::string working_directory() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (ec) return {};
  std::string text = cwd.string();
  if (!valid_utf8(text)) return {};
  return text;
}

// The kernel ends each argument with a NUL, so empty ones survive: "a\0\0b\0" gives "a", "" and
// "b". An unreadable file gives an empty list.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

namespace {
std::string& kept_activation_token() {
  static std::string token;
  return token;
}
}  // namespace

// XDG_ACTIVATION_TOKEN wins for the kept copy when both variables are set. This changes the
// environment, so it belongs before other threads start.
void keep_activation_token() {
  kept_activation_token().clear();
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (value && value[0] != '\0') {
      kept_activation_token() = value;
      break;
    }
  }
  // GDK 3 reads DESKTOP_STARTUP_ID alone, on Wayland too: a launcher's Wayland token then
  // also lets a first start's window take the focus.
  const char* own = std::getenv("DESKTOP_STARTUP_ID");
  // A DESKTOP_STARTUP_ID that is already set stays as it is.
  if ((!own || own[0] == '\0') && !kept_activation_token().empty()) {
    ::setenv("DESKTOP_STARTUP_ID", kept_activation_token().c_str(), 1);
  }
}

// Programs started later would otherwise inherit this start's token; the kept copy is unaffected.
void forget_activation_variables() {
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::unsetenv("DESKTOP_STARTUP_ID");
}

std::string start_activation_token() { return kept_activation_token(); }

}  // namespace ombrel::platform
