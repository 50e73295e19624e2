// Installing a verified package: its form, the fresh temporary directory, safe extraction of
// a zip archive, the installer in it, and the installer's command line.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "services/updater/config.h"
#include "services/updater/environment.h"

namespace ombrel::services::updater {

enum class PackageForm { Zip, Executable, WindowsInstaller };
enum class InstallerType { Nsis, Msi };

inline constexpr char kInvalidBinaryFormat[] = "invalid updater binary format";
inline constexpr char kInvalidArchive[] = "invalid update archive";
inline constexpr char kCannotStartInstallers[] = "installers cannot be started on this system";
inline constexpr char kNoInstallerInArchive[] =
    "binary for the current target not found in the archive";
inline constexpr char kWrongPackageForm[] =
    "the update package is not of the form this program was installed with";

// What an update package installs with: its own form, or the installer inside a zip archive.
enum class PackageInstaller { Debian, Nsis, Msi };

// Whether a program installed as `bundle` (its packaging marker) may be updated by a package
// that installs with `installer`: only its own installer's form, so that one install never
// becomes two. A program without a marker was never installed by any of them: it takes any.
// The error names both forms.
std::expected<void, std::string> check_package_form(std::optional<BundleKind> bundle,
                                                    PackageInstaller installer);

// By the first bytes; nothing for any other package.
std::optional<PackageForm> detect_package_form(std::span<const std::uint8_t> bytes);

// Escapes one argument for the Windows Installer's property syntax / for an NSIS command line.
std::string escape_msi_argument(std::string_view arg);
std::string escape_nsis_argument(std::string_view arg);

struct InstallerLaunch {
  std::string program;
  std::vector<std::string> parameters;
};

struct LaunchSettings {
  InstallMode mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
  bool restart = true;
  std::vector<std::string> relaunch_args;  // the program's arguments without its own path
  std::optional<std::string> system_root;  // "SYSTEMROOT"
  bool allow_downgrades = false;           // a package tool may replace a newer version
};

// The program and parameters that start `installer`. The Windows Installer package's path is
// enclosed in double quotes so that a path with spaces stays one argument.
InstallerLaunch installer_launch(InstallerType type, const std::string& installer,
                                 const LaunchSettings& settings);

// Parameters joined by single spaces, as the shell takes them.
std::string join_parameters(const std::vector<std::string>& parameters);

// A new directory "<app>-<version>-updater-XXXXXX" inside `parent`; XXXXXX are letters or
// digits from the OS random source, drawn again while the name exists.
std::expected<std::filesystem::path, std::string> make_update_directory(
    const std::filesystem::path& parent, std::string_view app_name, std::string_view version);

// Bounds on what an update archive may expand into.
struct ArchiveLimits {
  std::uint64_t max_entries = 4096;
  std::uint64_t max_bytes = 1ull << 30;  // all entries together, expanded
};
inline constexpr char kArchiveTooLarge[] = "the update archive is too large";

// Extracts the whole archive into `directory` (fresh and empty). An entry name with a root, a
// drive letter or ':' or a ".." part anywhere, a part Windows would trim (trailing dots or
// spaces), a symbolic link, or a name given twice (ignoring ASCII case) fails the whole archive
// with "invalid update archive" before anything is written; more entries or expanded bytes
// than `limits` fail it with kArchiveTooLarge. Nothing is written outside `directory`, and a
// failure part way removes what was written.
std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& directory,
                                             const ArchiveLimits& limits = {});

// The first file of `directory`, by sorted name, whose extension is exactly "exe" or "msi".
std::optional<std::pair<std::filesystem::path, InstallerType>> find_installer(
    const std::filesystem::path& directory);

struct InstallContext {
  std::string app_name;
  std::optional<BundleKind> bundle;  // how the running program was installed
  std::string version;               // the update's
  std::string signature;             // the manifest's, for a check of its own on the far side
  std::filesystem::path temp_root;
  LaunchSettings launch;
  // The shell's exit clean-up, run before the installer starts.
  std::function<void()> clean_up;
  // ShellExecuteW "open" with SW_SHOW; an error carries the OS's text. Empty where the system
  // cannot start installers: the install is then refused before anything is written or
  // cleaned up.
  std::function<std::expected<void, std::string>(const std::string& program,
                                                 const std::string& parameters)>
      launch_installer;
  // Ends the process with this status.
  std::function<void(int)> end_process;
  // Linux: runs the system's package tool with this command line and standard input and waits
  // for it; empty where there is none. Starts the installed program again with these
  // arguments.
  std::function<platform::ProcessOutcome(const std::vector<std::string>& command,
                                         const platform::ProcessInput& input)>
      run_package_tool;
  std::function<std::expected<void, std::string>(const std::vector<std::string>& args)> relaunch;
};

// Finds and starts the installer, then ends the process with status 0. Returns only on
// failure; an installer file written from the package itself is removed again then. A Debian
// package goes to install_debian_package (install_deb.h).
std::expected<void, std::string> install_package(std::span<const std::uint8_t> bytes,
                                                 const InstallContext& context);

}  // namespace ombrel::services::updater
