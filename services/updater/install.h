// Installing a verified package: its form picks the part that installs it (a Debian package,
// a Windows installer, or a zip archive holding one) and whether this program may take it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process.h"
#include "services/updater/environment.h"
#include "services/updater/install_archive.h"
#include "services/updater/install_deb.h"
#include "services/updater/install_windows.h"
#include "services/updater/update_folder.h"

namespace ombrel::services::updater {

enum class PackageForm { Zip, Executable, WindowsInstaller };

inline constexpr char kInvalidBinaryFormat[] = "invalid updater binary format";
inline constexpr char kCannotStartInstallers[] = "installers cannot be started on this system";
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
  InstallerLauncher launch_installer;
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

// Installs the package by its form and ends the process with status 0. Returns only on
// failure; an installer file written from the package itself is removed again then.
std::expected<void, std::string> install_package(std::span<const std::uint8_t> bytes,
                                                 const InstallContext& context);

}  // namespace ombrel::services::updater
