// Installing a verified Debian package: the root-side install helper shipped in the package,
// started through pkexec with the user's consent, checks the package and its signature again
// and has apt-get install it; then the new version starts.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace ombrel::services::updater {

// Both by absolute path: nothing is looked up in PATH on the way to root.
inline constexpr char kPkexec[] = "/usr/bin/pkexec";
inline constexpr char kInstallHelper[] = "/usr/libexec/ombrel-desktop/ombrel-install-update";

// "!<arch>\n" with "debian-binary" as its first member.
bool is_debian_package(std::span<const std::uint8_t> bytes);

// pkexec, then the helper with the version it is to install. pkexec's own text agent stays
// off: a program without a terminal must not wait for a password typed into one.
std::vector<std::string> package_tool_command(std::string_view version, bool allow_downgrades);

// The page's text for a helper that did not install the package.
std::string package_tool_error(const platform::ProcessOutcome& outcome);

struct DebianInstall {
  std::string version;    // the update's
  std::string signature;  // the manifest's, for the helper's own check
  bool allow_downgrades = false;
  bool restart = true;
  std::vector<std::string> relaunch_args;  // the program's arguments without its own path
  // The shell's exit clean-up; ends the process with this status.
  std::function<void()> clean_up;
  std::function<void(int)> end_process;
  // Runs the system's package tool with this command line and standard input and waits for
  // it; starts the installed program again with these arguments (may be empty).
  std::function<platform::ProcessOutcome(const std::vector<std::string>& command,
                                         const platform::ProcessInput& input)>
      run_package_tool;
  std::function<std::expected<void, std::string>(const std::vector<std::string>& args)> relaunch;
};

// Hands the package and its signature to the helper on its standard input (no file of the
// user's is involved) and waits for it. Success: the exit clean-up runs, the program is
// started again when asked, and the process ends with status 0. Failure: an error, with the
// program running untouched and nothing of the package written anywhere.
std::expected<void, std::string> install_debian_package(std::span<const std::uint8_t> bytes,
                                                        const DebianInstall& install);

}  // namespace ombrel::services::updater
