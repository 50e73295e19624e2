#include "packaging/linux/install_update.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "base/os_random.h"
#include "base/semver.h"
#include "services/updater/deb_check.h"

namespace ombrel::packaging {

namespace {

using services::updater::HelperStatus;
using services::updater::Refusal;
using Fail = std::unexpected<Refusal>;
namespace fs = std::filesystem;

constexpr char kPackageFile[] = "update.deb";
constexpr int kFolderTries = 8;
// Each try waits for another run to end first: never a spin, only a bound.
constexpr int kRootTries = 1000;

Fail failed(std::string text) { return Fail(Refusal{HelperStatus::Failed, std::move(text)}); }
std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Removes the plain files of a folder of ours, then the folder. The folders inside the state
// root are only ever made by this helper, under the state root's lock.
void remove_folder(int parent_fd, const char* name) {
  const int fd = ::openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* dir = ::fdopendir(fd)) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view file = entry->d_name;
        if (file != "." && file != "..") ::unlinkat(fd, entry->d_name, 0);
      }
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent_fd, name, AT_REMOVEDIR);
}

// The state root, locked for this run, and this run's folder inside it with the package.
class PrivateFolder {
 public:
  static std::expected<PrivateFolder, Refusal> make(const fs::path& root) {
    PrivateFolder folder;
    folder.root_path_ = root;
    for (int attempt = 0; attempt < kRootTries; ++attempt) {
      if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
        return failed(os_error("cannot make " + root.string()));
      }
      Descriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd && errno == ENOENT) continue;  // removed by a run ending just now
      if (!fd) return failed(os_error("cannot open " + root.string()));
      struct stat info {};
      if (::fstat(fd.get(), &info) != 0) return failed(os_error("cannot read " + root.string()));
      if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
        return failed(root.string() + " is not a private folder of this user");
      }
      // One install at a time: the folders left by a run that died go with no one using them.
      if (::flock(fd.get(), LOCK_EX) != 0) return failed(os_error("cannot lock " + root.string()));
      if (::fstat(fd.get(), &info) != 0) return failed(os_error("cannot read " + root.string()));
      if (info.st_nlink == 0) continue;  // removed by the run that held the lock
      folder.root_ = std::move(fd);
      break;
    }
    if (!folder.root_) return failed(root.string() + " kept disappearing");
    folder.sweep();
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < kFolderTries && !folder.dir_; ++attempt) {
      std::array<std::uint8_t, 12> random{};
      if (auto ok = base::os_random(random); !ok) return failed(ok.error());
      std::string name = "update-";
      for (std::uint8_t r : random) name += kAlphabet[r % 36];
      if (::mkdirat(folder.root_.get(), name.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;
        return failed(os_error("cannot make a folder in " + root.string()));
      }
      folder.name_ = name;
      folder.dir_ = Descriptor(::openat(folder.root_.get(), name.c_str(),
                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!folder.dir_) return failed(os_error("cannot open " + (root / name).string()));
    }
    if (!folder.dir_) return failed("no free folder name in " + root.string());
    return folder;
  }

  PrivateFolder() = default;
  PrivateFolder(PrivateFolder&&) = default;
  PrivateFolder& operator=(PrivateFolder&&) = default;
  ~PrivateFolder() {
    if (!root_) return;
    dir_ = Descriptor();
    if (!name_.empty()) remove_folder(root_.get(), name_.c_str());
    // Nothing of ours stays; a run waiting for the lock sees the folder gone and makes it anew.
    ::rmdir(root_path_.c_str());
  }

  // A new file that nothing else names, with these bytes; its path.
  std::expected<fs::path, Refusal> write(std::span<const std::uint8_t> bytes) {
    Descriptor fd(::openat(dir_.get(), kPackageFile,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const fs::path path = root_path_ / name_ / kPackageFile;
    if (!fd) return failed(os_error("cannot create " + path.string()));
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(os_error("cannot write " + path.string()));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    if (::close(fd.release()) != 0) return failed(os_error("cannot write " + path.string()));
    return path;
  }

 private:
  void sweep() {
    const int fd = ::dup(root_.get());
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string_view(entry->d_name).starts_with("update-")) stale.push_back(entry->d_name);
    }
    ::closedir(dir);
    for (const auto& name : stale) remove_folder(root_.get(), name.c_str());
  }

  fs::path root_path_;
  Descriptor root_;
  std::string name_;
  Descriptor dir_;
};

struct ToolResult {
  bool exited = false;
  int code = 0;  // exit status or signal
  std::string output;
};

// Runs a tool by its absolute path with a fixed, clean environment and nothing on standard
// input; its standard output is kept when asked (bounded), else it goes where ours goes.
std::expected<ToolResult, Refusal> run_tool(const std::vector<std::string>& argv,
                                            bool keep_output) {
  static const char* kEnvironment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                       "DEBIAN_FRONTEND=noninteractive", "LANG=C", nullptr};
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (keep_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return failed(os_error("pipe"));
  Descriptor read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (keep_output) posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(),
                                  const_cast<char**>(kEnvironment));
  posix_spawn_file_actions_destroy(&actions);
  write_end = Descriptor();
  if (error != 0) return failed(argv[0] + ": " + std::strerror(error));
  ToolResult result;
  if (keep_output) {
    std::array<char, 4096> buffer{};
    for (;;) {
      const ssize_t n = ::read(read_end.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (result.output.size() < 65536) result.output.append(buffer.data(), n);
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return failed(os_error("waiting for " + argv[0]));
  }
  result.exited = WIFEXITED(status);
  result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return result;
}

bool is_our_status(int code) {
  return code == 126 || code == 127 ||
         (code >= static_cast<int>(HelperStatus::Usage) &&
          code <= static_cast<int>(HelperStatus::ToolFailed));
}

std::expected<int, Refusal> install(int input_fd, const std::vector<std::string>& args,
                                    const HelperSetup& setup) {
  auto request = services::updater::parse_helper_arguments(args);
  if (!request) return Fail(request.error());
  const auto installed = base::parse_semver(setup.installed_version);
  if (!installed) return failed("the installed version is unreadable");

  auto frame = services::updater::read_update_frame(
      [input_fd](std::span<std::uint8_t> buffer) -> std::ptrdiff_t {
        for (;;) {
          const ssize_t n = ::read(input_fd, buffer.data(), buffer.size());
          if (n >= 0 || errno != EINTR) return n;
        }
      },
      setup.max_package);
  if (!frame) return Fail(frame.error());
  // Everything from here works on the bytes that were checked, in root's own folder.
  if (auto ok = services::updater::check_signed_package(*frame, setup.pubkey, request->version);
      !ok) {
    return Fail(ok.error());
  }
  if (auto ok =
          services::updater::check_newer(request->version, *installed, request->allow_downgrades);
      !ok) {
    return Fail(ok.error());
  }
  auto folder = PrivateFolder::make(setup.state_root);
  if (!folder) return Fail(folder.error());
  auto file = folder->write(frame->package);
  if (!file) return Fail(file.error());
  frame->package = {};

  auto fields = run_tool({setup.dpkg_deb, "--field", file->string(), "Package", "Version"}, true);
  if (!fields) return Fail(fields.error());
  if (!fields->exited || fields->code != 0) return failed("dpkg-deb cannot read the package");
  if (auto ok = services::updater::check_control_fields(fields->output, setup.package_name,
                                                        request->version);
      !ok) {
    return Fail(ok.error());
  }

  std::vector<std::string> command = {setup.apt_get, "install", "-y"};
  if (request->allow_downgrades) command.push_back("--allow-downgrades");
  command.push_back(file->string());
  auto applied = run_tool(command, false);
  if (!applied) return Fail(applied.error());
  if (!applied->exited) {
    return Fail(Refusal{HelperStatus::ToolFailed,
                        "apt-get was stopped by signal " + std::to_string(applied->code)});
  }
  if (is_our_status(applied->code)) {
    return Fail(Refusal{HelperStatus::ToolFailed,
                        "apt-get failed with exit status " + std::to_string(applied->code)});
  }
  return applied->code;
}

}  // namespace

int run_install_helper(int input_fd, const std::vector<std::string>& args, const HelperSetup& setup,
                       std::ostream& log) {
  auto status = install(input_fd, args, setup);
  if (status) return *status;
  log << "ombrel-install-update: " << status.error().text << std::endl;
  return static_cast<int>(status.error().status);
}

}  // namespace ombrel::packaging
