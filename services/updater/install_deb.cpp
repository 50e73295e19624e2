/*
 * Installs a Debian package: the bytes go into a fresh directory, apt-get installs the file
 * through pkexec, and exit status 0 leads on to tidying up, the relaunch and the end of the
 * process. install_debian_package drives these steps; the smaller functions recognise the format,
 * build the command line and word a failure. The directory is removed after a successful run only,
 * which is why a tool error can name a file that is still there.
 */
#include "services/updater/install_deb.h"

#include <algorithm>
#include <fstream>
#include <string_view>
#include <system_error>

#include "services/updater/install.h"

namespace ombrel::services::updater {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<std::string>;

// Eight bytes of archive magic and the 13 of the first member's name, 21 in all.
constexpr std::string_view kDebianHead = "!<arch>\ndebian-binary";

// u8string() yields char8_t, which does not convert to std::string, so the bytes are copied over.
std::string utf8(const fs::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}
// The char8_t constructor marks the text as UTF-8; a plain std::string would be read in the
// system's narrow encoding.
fs::path from_utf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

bool is_debian_package(std::span<const std::uint8_t> bytes) {
  // The size test must come first: std::equal reads 21 bytes from `bytes` without knowing where it
  // ends.
  return bytes.size() >= kDebianHead.size() &&
         std::equal(kDebianHead.begin(), kDebianHead.end(), bytes.begin());
}

std::vector<std::string> package_tool_command(const std::string& package_file,
                                              bool allow_downgrades) {
  // pkexec runs a program by its full path with a clean environment.
  std::vector<std::string> command = {"pkexec", "/usr/bin/apt-get", "install", "-y"};
  if (allow_downgrades) command.push_back("--allow-downgrades");
  // A path with a slash: apt-get reads it as a file, not as a package name.
  command.push_back(package_file);
  return command;
}

std::string package_tool_error(const platform::ProcessOutcome& outcome,
                               const std::string& package_file) {
  using Kind = platform::ProcessOutcome::Kind;
  std::string text;
  switch (outcome.kind) {
    case Kind::NotFound:
      text =
          "the update cannot be installed: pkexec, which asks for the administrator's "
          "consent, is not installed";
      break;
    case Kind::NotStarted:
      text = "the package tool could not be started: " + outcome.error;
      break;
    case Kind::Signalled:
      text = "the package tool was stopped by signal " + std::to_string(outcome.code);
      break;
    case Kind::Exited:
      // pkexec's own statuses: the dialog dismissed; no authorisation (or no agent to ask).
      if (outcome.code == 126) {
        text = "the installation was declined";
      } else if (outcome.code == 127) {
        text = "the installation was not authorised";
      } else {
        text = "the package tool failed with exit status " + std::to_string(outcome.code);
      }
      break;
  }
  return text + "; the verified package stays at " + package_file;
}

std::expected<void, std::string> install_debian_package(std::span<const std::uint8_t> bytes,
                                                        const InstallContext& context) {
  // Tested before the directory is made, so a refusal leaves nothing on disk.
  if (!context.run_package_tool) return Fail(kCannotStartInstallers);
  auto directory = make_update_directory(context.temp_root, context.app_name, context.version);
  if (!directory) return Fail(directory.error());
  const fs::path package =
      *directory / from_utf8(context.app_name + "-" + context.version + "-installer.deb");
  {
    std::ofstream out(package, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last bytes, so a full disk may show only here. The stream also keeps an
    // earlier failure to open or write, so one test afterwards covers the three.
    out.close();
    if (!out) return Fail("could not write " + utf8(package));
  }
  const std::string file = utf8(package);
  const auto outcome =
      context.run_package_tool(package_tool_command(file, context.launch.allow_downgrades));
  // Both parts count: for a signal, `code` holds the signal's number and not an exit status.
  if (outcome.kind != platform::ProcessOutcome::Kind::Exited || outcome.code != 0) {
    return Fail(package_tool_error(outcome, file));
  }
  // The package is installed by now, so a directory that cannot be removed is ignored and does not
  // throw.
  std::error_code ec;
  fs::remove_all(*directory, ec);
  if (context.clean_up) context.clean_up();
  if (context.launch.restart && context.relaunch) {
    if (auto started = context.relaunch(context.launch.relaunch_args); !started) {
      return Fail("the update was installed, but the program could not be started again: " +
                  started.error());
    }
  }
  // The context must carry end_process; clean_up and relaunch may be empty.
  context.end_process(0);
  return {};
}

}  // namespace ombrel::services::updater
