/*
 * Checks how a Debian package is installed: recognised by its first bytes, written to a fresh
 * directory, given to apt-get through pkexec, and followed by a restart of the program. No real
 * tool runs. A Recorder supplies the hooks of the InstallContext, logs their order and plays the
 * tool's outcome. The order matters because the running program may be cleaned up and ended only
 * once the tool has succeeded, and a failure before that must leave both the program and the
 * package in place.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "services/updater/install.h"
#include "services/updater/install_deb.h"

namespace {

using namespace ombrel::services::updater;
using ombrel::platform::ProcessOutcome;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }
// The start of an ar archive whose first member is debian-binary. That is enough to be recognised,
// and no real tool reads the rest.
const Bytes kDeb =
    bytes("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");

std::string read_file(const fs::path& path) {
  // Binary mode keeps the bytes unchanged. A file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct TempDir {
  // The space in the name puts a blank into the paths the tests work with.
  fs::path path = *make_update_directory(fs::temp_directory_path(), "unit deb", "0");
  ~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Records every hook in order; the package tool answers with `tool`.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<std::string> command;
  std::string seen;  // the package file's content while the tool ran
  ProcessOutcome tool{ProcessOutcome::Kind::Exited, 0, ""};
  bool relaunch_ok = true;
  // The hooks hold a pointer to this recorder, so it has to outlive the context and stay where it
  // is.
  InstallContext context(const fs::path& root) {
    InstallContext c;
    c.app_name = "Ombrel";
    c.version = "1.2.0";
    c.temp_root = root;
    c.launch.relaunch_args = {"ombrel://chat/1"};
    c.clean_up = [this] { calls.push_back("clean_up"); };
    c.end_process = [this](int code) { calls.push_back("exit " + std::to_string(code)); };
    c.run_package_tool = [this](const std::vector<std::string>& argv) {
      command = argv;
      // Has to be read here: after a successful installation the file is deleted. The package path
      // is the last argument of the command.
      seen = read_file(argv.back());
      calls.push_back("tool");
      return tool;
    };
    c.relaunch = [this](const std::vector<std::string>& args) -> std::expected<void, std::string> {
      calls.push_back("relaunch " + args.at(0));
      if (!relaunch_ok) return std::unexpected("No such file or directory");
      return {};
    };
    return c;
  }
};

TEST(UpdaterDeb, RecognisesDebianPackages) {
  EXPECT_TRUE(is_debian_package(kDeb));
  // The archive signature alone is not enough, and neither is an archive that begins with a
  // different member.
  for (const char* other : {"", "!<arch>\n", "!<arch>\ncontrol.tar.gz", "PK\3\4", "MZ"}) {
    EXPECT_FALSE(is_debian_package(bytes(other))) << other;
  }
}

TEST(UpdaterDeb, CommandLine) {
  using V = std::vector<std::string>;
  // These are separate arguments and not a shell line, so the blank in the path needs no quotes.
  // The downgrade switch goes before the path, which stays last.
  EXPECT_EQ(package_tool_command("/tmp/a b/p.deb", false),
            (V{"pkexec", "/usr/bin/apt-get", "install", "-y", "/tmp/a b/p.deb"}));
  EXPECT_EQ(package_tool_command("/tmp/p.deb", true),
            (V{"pkexec", "/usr/bin/apt-get", "install", "-y", "--allow-downgrades", "/tmp/p.deb"}));
}

TEST(UpdaterDeb, ErrorTexts) {
  using K = ProcessOutcome::Kind;
  // Exit statuses 126 and 127 come from pkexec itself, for a dismissed dialog and for missing
  // authorisation, so they get their own words. Other statuses are reported as failures of the
  // tool by number.
  const struct {
    ProcessOutcome outcome;
    std::string text;
  } cases[] = {
      {{K::NotFound, 0, "No such file or directory"},
       "the update cannot be installed: pkexec, which asks for the administrator's consent, is "
       "not installed"},
      {{K::Exited, 126, ""}, "the installation was declined"},
      {{K::Exited, 127, ""}, "the installation was not authorised"},
      {{K::Exited, 100, ""}, "the package tool failed with exit status 100"},
      {{K::Signalled, 9, ""}, "the package tool was stopped by signal 9"},
      {{K::NotStarted, 0, "Permission denied"},
       "the package tool could not be started: Permission denied"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package_tool_error(c.outcome, "/tmp/x/p.deb"),
              c.text + "; the verified package stays at /tmp/x/p.deb");
  }
}

TEST(UpdaterDeb, InstallThenRelaunch) {
  TempDir root;
  Recorder r;
  ASSERT_TRUE(install_package(kDeb, r.context(root.path)));
  // The tool had the verified bytes; the file is gone once installed, before the clean-up.
  EXPECT_EQ(r.seen, std::string(kDeb.begin(), kDeb.end()));
  // Five arguments mean that the downgrade switch was not passed. The check also guards the call
  // to back() below.
  ASSERT_EQ(r.command.size(), 5u);
  const fs::path file = r.command.back();
  EXPECT_EQ(file.filename(), "Ombrel-1.2.0-installer.deb");
  // The package lies one level down, in a directory made for this update, and that directory goes
  // along with the file.
  EXPECT_EQ(file.parent_path().parent_path(), root.path);
  EXPECT_FALSE(fs::exists(file.parent_path()));
  EXPECT_EQ(r.calls,
            (std::vector<std::string>{"tool", "clean_up", "relaunch ombrel://chat/1", "exit 0"}));

  Recorder off;
  auto context = off.context(root.path);
  // Without a restart the relaunch step drops out, but the old process still ends with 0.
  context.launch.restart = false;
  ASSERT_TRUE(install_package(kDeb, context));
  EXPECT_EQ(off.calls, (std::vector<std::string>{"tool", "clean_up", "exit 0"}));
}

TEST(UpdaterDeb, FailuresKeepTheProgramAndThePackage) {
  TempDir root;
  {
    // Declined: nothing cleaned up, the package still there for another try or by hand.
    Recorder r;
    // pkexec's status for a declined request. The tool is the only hook that ran, so the program
    // can carry on.
    r.tool = {ProcessOutcome::Kind::Exited, 126, ""};
    auto result = install_package(kDeb, r.context(root.path));
    ASSERT_FALSE(result);
    const std::string file = r.command.back();
    EXPECT_EQ(result.error(),
              "the installation was declined; the verified package stays at " + file);
    EXPECT_EQ(r.calls, std::vector<std::string>{"tool"});
    EXPECT_EQ(read_file(file), std::string(kDeb.begin(), kDeb.end()));
  }
  {
    // No package tool on this system: refused before anything is written.
    TempDir empty;
    Recorder r;
    auto context = r.context(empty.path);
    context.run_package_tool = nullptr;
    EXPECT_EQ(install_package(kDeb, context).error(), kCannotStartInstallers);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(fs::is_empty(empty.path));
  }
  {
    // Installed, but the new version does not start: said so, and the process stays.
    Recorder r;
    // The relaunch is tried after the clean-up and before the exit, so a failure here leaves the
    // log without an exit entry.
    r.relaunch_ok = false;
    auto result = install_package(kDeb, r.context(root.path));
    EXPECT_EQ(result.error(),
              "the update was installed, but the program could not be started again: No such "
              "file or directory");
    EXPECT_EQ(r.calls, (std::vector<std::string>{"tool", "clean_up", "relaunch ombrel://chat/1"}));
  }
}

}  // namespace
