/*
 * Follows a Debian package through install_package without starting any process. Each outside
 * effect is a hook in the InstallContext, and the Recorder behind the hooks logs them in order
 * while the test chooses how the package tool and the relaunch turn out. On success the tool gets
 * the framed package on its standard input, then come the clean-up, the relaunch if wanted and the
 * end of the process. A failure stops that chain where it happens, so the log shows exactly how
 * far the installation came.
 */
#include <gtest/gtest.h>

#include "services/updater/deb_check.h"
#include "services/updater/install.h"
#include "services/updater/install_deb.h"

namespace {

using namespace ombrel::services::updater;
using ombrel::platform::ProcessInput;
using ombrel::platform::ProcessOutcome;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }
// The opening of a Debian package: the ar magic, then a member header for debian-binary whose size
// column says 4, the length of "2.0\n" behind it. The header's columns have fixed widths, so the
// runs of spaces must stay as they are.
const Bytes kDeb =
    bytes("!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");
// Compared as text only: it has to reach the tool's input unchanged, and no test here verifies it
// against a key.
constexpr char kSignature[] = "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQo=";

// Owns a fresh directory for the length of a test. Removal reports through an error code, so a
// failure to delete cannot throw out of the destructor.
struct TempDir {
  fs::path path = *make_update_directory(fs::temp_directory_path(), "unit deb", "0");
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Records every hook in order; the package tool answers with `tool`.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<std::string> command;
  Bytes input;  // what the tool had on its standard input
  // Exit status 0 by default, so a test sets this only when the tool should fail.
  ProcessOutcome tool{ProcessOutcome::Kind::Exited, 0, ""};
  bool relaunch_ok = true;
  // The hooks capture this Recorder by address, so it must outlive the context and stay where it
  // is while an installation runs.
  InstallContext context(const fs::path& root) {
    InstallContext c;
    c.app_name = "Ombrel";
    c.version = "1.2.0";
    c.signature = kSignature;
    c.temp_root = root;
    c.launch.relaunch_args = {"ombrel://chat/1"};
    c.clean_up = [this] { calls.push_back("clean_up"); };
    // Only notes the exit code and returns, which lets install_package come back to the test
    // instead of ending the test program.
    c.end_process = [this](int code) { calls.push_back("exit " + std::to_string(code)); };
    c.run_package_tool = [this](const std::vector<std::string>& argv, const ProcessInput& in) {
      command = argv;
      // The input arrives in pieces; joining them gives the byte stream the helper would read,
      // ready for parse_update_frame.
      for (auto piece : in) input.insert(input.end(), piece.begin(), piece.end());
      calls.push_back("tool");
      return tool;
    };
    c.relaunch = [this](const std::vector<std::string>& args) -> std::expected<void, std::string> {
      calls.push_back("relaunch " + args.at(0));
      // The attempt is logged before it fails, so a failed relaunch still shows in the call list.
      if (!relaunch_ok) return std::unexpected("No such file or directory");
      return {};
    };
    return c;
  }
};

TEST(UpdaterDeb, RecognisesDebianPackages) {
  EXPECT_TRUE(is_debian_package(kDeb));
  // The magic alone is not enough: the first member must be debian-binary, so an ar archive
  // starting with another member is refused like a zip or a Windows program.
  for (const char* other : {"", "!<arch>\n", "!<arch>\ncontrol.tar.gz", "PK\3\4", "MZ"}) {
    EXPECT_FALSE(is_debian_package(bytes(other))) << other;
  }
}

TEST(UpdaterDeb, CommandLine) {
  using V = std::vector<std::string>;
  const std::string helper = "/usr/libexec/ombrel-desktop/ombrel-install-update";
  // Absolute paths keep the command independent of PATH. The downgrade flag must precede the
  // version, because parse_helper_arguments refuses the other order.
  EXPECT_EQ(package_tool_command("1.2.0", false),
            (V{"/usr/bin/pkexec", "--disable-internal-agent", helper, "1.2.0"}));
  EXPECT_EQ(package_tool_command("1.0.0-rc.1", true),
            (V{"/usr/bin/pkexec", "--disable-internal-agent", helper, "--allow-downgrades",
               "1.0.0-rc.1"}));
}

TEST(UpdaterDeb, ErrorTexts) {
  using K = ProcessOutcome::Kind;
  // 126 and 127 are pkexec's own answers for a dismissed and a failed authorisation, 64 to 71 have
  // texts about the helper, and another status such as 100 is reported by number. For a signal the
  // second field holds its number instead of an exit status. The system's message is appended when
  // the start failed, but dropped when pkexec is not found.
  const struct {
    ProcessOutcome outcome;
    std::string text;
  } cases[] = {
      {{K::NotFound, 0, "No such file or directory"},
       "the update cannot be installed: pkexec, which asks for the administrator's consent, is "
       "not installed"},
      {{K::Exited, 126, ""}, "the installation was declined"},
      {{K::Exited, 127, ""},
       "the installation was not authorised: the administrator's consent was refused, or no "
       "polkit authentication agent is running in this session to ask for it"},
      {{K::Exited, 64, ""}, "the install helper refused its arguments"},
      {{K::Exited, 65, ""}, "the install helper received an incomplete package"},
      {{K::Exited, 66, ""}, "the package is larger than the install helper accepts"},
      {{K::Exited, 67, ""}, "the install helper refused the package: its signature does not hold"},
      {{K::Exited, 68, ""},
       "the install helper refused the package: it is not the announced version of this program"},
      {{K::Exited, 69, ""},
       "the install helper refused the package: it is not newer than the installed version"},
      {{K::Exited, 70, ""}, "the install helper failed before installing anything"},
      {{K::Exited, 71, ""}, "the package tool did not finish its work"},
      {{K::Exited, 100, ""}, "the package tool failed with exit status 100"},
      {{K::Signalled, 9, ""}, "the install helper was stopped by signal 9"},
      {{K::NotStarted, 0, "Permission denied"},
       "the install helper could not be started: Permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(package_tool_error(c.outcome), c.text);
}

TEST(UpdaterDeb, InstallThenRelaunch) {
  TempDir root;
  Recorder r;
  ASSERT_TRUE(install_package(kDeb, r.context(root.path)));
  // The helper had the package and the manifest's signature on its input, framed.
  auto frame = parse_update_frame(r.input, kDeb.size());
  ASSERT_TRUE(frame) << frame.error().text;
  EXPECT_EQ(frame->package, kDeb);
  EXPECT_EQ(frame->signature, kSignature);
  EXPECT_EQ(r.command, package_tool_command("1.2.0", false));
  // The tool runs first, so a declined request leaves the program untouched. The relaunch precedes
  // the exit because the process must still be there to report a relaunch that fails.
  EXPECT_EQ(r.calls,
            (std::vector<std::string>{"tool", "clean_up", "relaunch ombrel://chat/1", "exit 0"}));
  // Nothing of the package was written on the user's side.
  EXPECT_TRUE(fs::is_empty(root.path));

  // A second Recorder keeps the logs apart. Without a restart the relaunch drops out, but the
  // process still ends, and allowing downgrades changes the helper's arguments only.
  Recorder off;
  auto context = off.context(root.path);
  context.launch.restart = false;
  context.launch.allow_downgrades = true;
  ASSERT_TRUE(install_package(kDeb, context));
  EXPECT_EQ(off.command, package_tool_command("1.2.0", true));
  EXPECT_EQ(off.calls, (std::vector<std::string>{"tool", "clean_up", "exit 0"}));
}

TEST(UpdaterDeb, FailuresKeepTheProgramAndLeaveNothing) {
  TempDir root;
  for (int code : {126, 127, 67, 100}) {
    // Declined or refused: nothing cleaned up, nothing of the package on disk.
    Recorder r;
    r.tool = {ProcessOutcome::Kind::Exited, code, ""};
    auto result = install_package(kDeb, r.context(root.path));
    ASSERT_FALSE(result);
    // The caller gets the text for the tool's outcome as it is, with nothing added.
    EXPECT_EQ(result.error(), package_tool_error(r.tool));
    EXPECT_EQ(r.calls, std::vector<std::string>{"tool"});
    EXPECT_TRUE(fs::is_empty(root.path)) << code;
  }
  {
    // No package tool on this system: refused before anything is handed over.
    Recorder r;
    auto context = r.context(root.path);
    context.run_package_tool = nullptr;
    EXPECT_EQ(install_package(kDeb, context).error(), kCannotStartInstallers);
    EXPECT_TRUE(r.calls.empty());
  }
  {
    // Installed, but the new version does not start: said so, and the process stays.
    Recorder r;
    r.relaunch_ok = false;
    auto result = install_package(kDeb, r.context(root.path));
    EXPECT_EQ(result.error(),
              "the update was installed, but the program could not be started again: No such "
              "file or directory");
    // The clean-up has already run by now; the missing "exit 0" is what shows that the process
    // goes on.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"tool", "clean_up", "relaunch ombrel://chat/1"}));
  }
}

}  // namespace
