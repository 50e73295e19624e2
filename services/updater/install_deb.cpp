/*
 * Installs a Debian package by running a helper through pkexec and turns the outcome into an error
 * text or a restart. The frame head, made from the signature and the package's size, goes to the
 * helper's input ahead of the package bytes. Only a normal exit with status 0 counts as installed;
 * after that the clean-up, the relaunch and the end of the process follow in this order.
 * run_package_tool and end_process are called without a test, so the caller has to set both.
 */
#include "services/updater/install_deb.h"

#include <algorithm>

#include "services/updater/deb_check.h"

namespace ombrel::services::updater {

namespace {

using Fail = std::unexpected<std::string>;

// 21 bytes: 8 for the first line with its newline and 13 for the member name; the view leaves out
// the closing zero.
constexpr std::string_view kDebianHead = "!<arch>\ndebian-binary";

}  // namespace

bool is_debian_package(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kDebianHead.size() &&
         std::equal(kDebianHead.begin(), kDebianHead.end(), bytes.begin());
}

std::vector<std::string> package_tool_command(std::string_view version, bool allow_downgrades) {
  // pkexec reads its own options before the program's path and passes on what follows, so the
  // order matters. Version 1.2.0 with downgrades allowed ends in the helper, "--allow-downgrades",
  // "1.2.0".
  std::vector<std::string> command = {kPkexec, "--disable-internal-agent", kInstallHelper};
  if (allow_downgrades) command.push_back("--allow-downgrades");
  command.emplace_back(version);
  return command;
}

std::string package_tool_error(const platform::ProcessOutcome& outcome) {
  using Kind = platform::ProcessOutcome::Kind;
  switch (outcome.kind) {
    case Kind::NotFound:
      return "the update cannot be installed: pkexec, which asks for the administrator's "
             "consent, is not installed";
    case Kind::NotStarted:
      return "the install helper could not be started: " + outcome.error;
    case Kind::Signalled:
      return "the install helper was stopped by signal " + std::to_string(outcome.code);
    // Only a normal exit gives a status to look up below; for Signalled the code is a signal
    // number.
    case Kind::Exited:
      break;
  }
  switch (outcome.code) {
    // pkexec's own statuses.
    case 126:
      return "the installation was declined";
    case 127:
      return "the installation was not authorised: the administrator's consent was refused, "
             "or no polkit authentication agent is running in this session to ask for it";
    case static_cast<int>(HelperStatus::Usage):
      return "the install helper refused its arguments";
    case static_cast<int>(HelperStatus::BadInput):
      return "the install helper received an incomplete package";
    case static_cast<int>(HelperStatus::TooLarge):
      return "the package is larger than the install helper accepts";
    case static_cast<int>(HelperStatus::BadSignature):
      return "the install helper refused the package: its signature does not hold";
    case static_cast<int>(HelperStatus::VersionMismatch):
      return "the install helper refused the package: it is not the announced version of "
             "this program";
    case static_cast<int>(HelperStatus::NotNewer):
      return "the install helper refused the package: it is not newer than the installed "
             "version";
    case static_cast<int>(HelperStatus::Failed):
      return "the install helper failed before installing anything";
    case static_cast<int>(HelperStatus::ToolFailed):
      return "the package tool did not finish its work";
    default:
      return "the package tool failed with exit status " + std::to_string(outcome.code);
  }
}

std::expected<void, std::string> install_debian_package(std::span<const std::uint8_t> bytes,
                                                        const DebianInstall& install) {
  const auto head = update_frame_head(install.signature, bytes.size());
  const auto outcome = install.run_package_tool(
      package_tool_command(install.version, install.allow_downgrades), {head, bytes});
  if (outcome.kind != platform::ProcessOutcome::Kind::Exited || outcome.code != 0) {
    return Fail(package_tool_error(outcome));
  }
  // Held back until the install has succeeded, because after a failure the program goes on
  // running.
  if (install.clean_up) install.clean_up();
  if (install.restart && install.relaunch) {
    if (auto started = install.relaunch(install.relaunch_args); !started) {
      // The new version is already in place and any clean-up has run, but this process is not
      // ended.
      return Fail("the update was installed, but the program could not be started again: " +
                  started.error());
    }
  }
  install.end_process(0);
  // Reached only when end_process returns.
  return {};
}

}  // namespace ombrel::services::updater
