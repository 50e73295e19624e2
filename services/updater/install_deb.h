// Installing a verified Debian package through the system's package tool, with the user's
// consent asked by pkexec, then starting the new version.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "platform/process.h"

namespace ombrel::services::updater {

struct InstallContext;

// "!<arch>\n" with "debian-binary" as its first member.
bool is_debian_package(std::span<const std::uint8_t> bytes);

// pkexec, then apt-get: unlike dpkg -i, apt-get also installs what a newer release newly
// depends on, and it refuses to replace a newer version unless told it may.
std::vector<std::string> package_tool_command(const std::string& package_file,
                                              bool allow_downgrades);

// The page's text for a package tool that did not install the package, naming where the
// verified package was kept.
std::string package_tool_error(const platform::ProcessOutcome& outcome,
                               const std::string& package_file);

// Writes the package to a fresh directory, runs the package tool and waits for it. Success:
// the file goes, the exit clean-up runs, the program is started again when asked, and the
// process ends with status 0. Failure: an error, with the program running untouched and the
// package kept in place.
std::expected<void, std::string> install_debian_package(std::span<const std::uint8_t> bytes,
                                                        const InstallContext& context);

}  // namespace ombrel::services::updater
