// Starting a Windows installer (NSIS or the Windows Installer) from the update folder: where
// it is, its command line, and the hand-over to it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/updater/config.h"

namespace ombrel::services::updater {

enum class InstallerType { Nsis, Msi };

inline constexpr char kNoInstallerInArchive[] =
    "binary for the current target not found in the archive";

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

// The first file of `directory`, by sorted name, whose extension is exactly "exe" or "msi".
std::optional<std::pair<std::filesystem::path, InstallerType>> find_installer(
    const std::filesystem::path& directory);

// A package that is an installer itself, written into `directory` as
// "<app>-<version>-installer.exe" (or ".msi").
std::expected<std::filesystem::path, std::string> write_installer(
    std::span<const std::uint8_t> bytes, const std::filesystem::path& directory,
    std::string_view app_name, std::string_view version, InstallerType type);

using InstallerLauncher = std::function<std::expected<void, std::string>(
    const std::string& program, const std::string& parameters)>;

struct InstallerStart {
  LaunchSettings launch;
  std::function<void()> clean_up;      // the shell's exit clean-up, run before the installer starts
  InstallerLauncher launch_installer;  // ShellExecuteW "open"; an error carries the OS's text
  std::function<void(int)> end_process;
};

// Runs the clean-up, starts `installer` and ends the process with status 0. Returns only on
// failure, with the launcher's error.
std::expected<void, std::string> start_installer(const std::filesystem::path& installer,
                                                 InstallerType type, const InstallerStart& start);

}  // namespace ombrel::services::updater
