// The root side of a Debian update with real packages, the real dpkg-deb and a stand-in for
// apt-get that records what it was given; and, as root, a process of another user attacking
// every place it can write while updates are installed.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "packaging/linux/install_update.h"
#include "services/updater/deb_check.h"
#include "tests/unit/services/updater/test_signer.h"

namespace {

namespace fs = std::filesystem;
using ombrel::packaging::HelperSetup;
using ombrel::packaging::run_install_helper;
using ombrel::services::updater::HelperStatus;
using ombrel::services::updater::update_frame_head;
using Bytes = std::vector<std::uint8_t>;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
Bytes read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  return {text.begin(), text.end()};
}
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
int run(const std::string& command) { return std::system(command.c_str()); }

// A folder of the test, removed with all it holds.
struct Work {
  fs::path path;
  Work() {
    std::string name = (fs::temp_directory_path() / "ombrel-install-update-XXXXXX").string();
    path = ::mkdtemp(name.data());
    fs::permissions(path, fs::perms(0755));
  }
  ~Work() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// An input descriptor holding these bytes, read from its start.
int input_of(const Bytes& bytes) {
  const int fd = ::memfd_create("ombrel-input", MFD_CLOEXEC);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    std::abort();
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

class InstallHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tools_);
    fs::create_directories(record_);
    // apt-get's stand-in: its arguments, the bytes of the file it was given and how that file's
    // folder stood; then the status the test asks for.
    write_text(tools_ / "apt-get",
               "#!/bin/sh\n"
               "r=" +
                   record_.string() +
                   "\n"
                   "for a; do last=$a; done\n"
                   "printf '%s\\n' \"$@\" > \"$r/args\"\n"
                   "cat \"$last\" > \"$r/installed\"\n"
                   "stat -c '%u %a' \"$(dirname \"$last\")\" > \"$r/folder\"\n"
                   "env > \"$r/env\"\n"
                   "exit $(cat \"$r/status\" 2>/dev/null || echo 0)\n");
    fs::permissions(tools_ / "apt-get", fs::perms(0755));
    setup_.state_root = work_.path / "state";
    setup_.apt_get = (tools_ / "apt-get").string();
    setup_.pubkey = key_.pubkey();
    setup_.installed_version = "1.1.0";
    setup_.max_package = 1 << 20;
  }

  // A real package of this name and version.
  Bytes deb(const std::string& version, const std::string& name = "ombrel-desktop") {
    const fs::path root = work_.path / ("deb-" + name + "-" + version);
    fs::create_directories(root / "DEBIAN");
    write_text(root / "DEBIAN" / "control", "Package: " + name + "\nVersion: " + version +
                                                "\nArchitecture: all\nMaintainer: t "
                                                "<t@localhost>\nDescription: t\n");
    const fs::path out = work_.path / (name + "-" + version + ".deb");
    EXPECT_EQ(run("dpkg-deb --root-owner-group --build '" + root.string() + "' '" + out.string() +
                  "' >/dev/null"),
              0);
    return read_bytes(out);
  }

  static Bytes frame(const std::string& signature, const Bytes& package) {
    Bytes out = update_frame_head(signature, package.size());
    out.insert(out.end(), package.begin(), package.end());
    return out;
  }

  int install(const Bytes& input, const std::vector<std::string>& args) {
    fs::remove(record_ / "installed");
    fs::remove(record_ / "args");
    const int fd = input_of(input);
    std::ostringstream log;
    const int status = run_install_helper(fd, args, setup_, log);
    ::close(fd);
    log_ = log.str();
    return status;
  }

  Work work_;
  fs::path tools_ = work_.path / "tools";
  fs::path record_ = work_.path / "record";
  ombrel::testing::TestSigner key_;
  HelperSetup setup_;
  std::string log_;
};

TEST_F(InstallHelper, InstallsOnlyWhatItChecked) {
  const Bytes good = deb("1.2.0");
  const Bytes other_version = deb("1.2.1");
  const Bytes other_name = deb("1.2.0", "ombrel-other");
  const Bytes old = deb("1.0.0");
  // Built once: two builds a second apart differ in their file times.
  const Bytes installed = deb("1.1.0");
  const ombrel::testing::TestSigner stranger;
  const std::string signed_good = key_.sign_version(good, "1.2.0");
  Bytes cut = frame(signed_good, good);
  cut.resize(cut.size() - 10);
  const struct {
    const char* name;
    Bytes input;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"signed and newer", frame(signed_good, good), {"1.2.0"}, 0},
      {"another key", frame(stranger.sign_version(good, "1.2.0"), good), {"1.2.0"}, 67},
      {"the signature of other bytes", frame(key_.sign_version(old, "1.2.0"), good), {"1.2.0"}, 67},
      {"signed for another version", frame(key_.sign_version(good, "1.3.0"), good), {"1.2.0"}, 68},
      {"asked for another version", frame(signed_good, good), {"1.3.0"}, 68},
      // Signed for 1.2.0, but the package itself says 1.2.1.
      {"its own version differs",
       frame(key_.sign_version(other_version, "1.2.0"), other_version),
       {"1.2.0"},
       68},
      {"another package", frame(key_.sign_version(other_name, "1.2.0"), other_name), {"1.2.0"}, 68},
      {"ends early", cut, {"1.2.0"}, 65},
      {"no input", {}, {"1.2.0"}, 65},
      {"a downgrade", frame(key_.sign_version(old, "1.0.0"), old), {"1.0.0"}, 69},
      {"the installed version again",
       frame(key_.sign_version(installed, "1.1.0"), installed),
       {"1.1.0"},
       69},
      {"an allowed downgrade",
       frame(key_.sign_version(old, "1.0.0"), old),
       {"--allow-downgrades", "1.0.0"},
       0},
      {"no version asked", frame(signed_good, good), {}, 64},
  };
  for (const auto& c : cases) {
    const int status = install(c.input, c.args);
    EXPECT_EQ(status, c.status) << c.name << ": " << log_;
    if (c.status == 0) {
      // apt-get had root's own copy of exactly the checked bytes, in a folder of its owner.
      const Bytes& package = c.args.back() == "1.0.0" ? old : good;
      EXPECT_EQ(read_bytes(record_ / "installed"), package) << c.name;
      EXPECT_EQ(read_text(record_ / "folder"), std::to_string(::geteuid()) + " 700\n") << c.name;
      std::vector<std::string> args = {"install", "-y"};
      if (c.args.size() == 2) args.push_back("--allow-downgrades");
      std::ostringstream expected;
      for (const auto& a : args) expected << a << "\n";
      const std::string got = read_text(record_ / "args");
      EXPECT_TRUE(got.starts_with(expected.str())) << c.name << ": " << got;
      EXPECT_TRUE(got.ends_with("/update.deb\n")) << got;
      // A clean environment: nothing of the caller's reaches the package tool.
      EXPECT_EQ(read_text(record_ / "env").find("HOME="), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(record_ / "installed")) << c.name << " reached apt-get";
    }
    // Nothing of the package stays behind, whatever the outcome.
    EXPECT_FALSE(fs::exists(setup_.state_root)) << c.name;
  }
  // Over the ceiling: refused from the announced length.
  setup_.max_package = good.size() - 1;
  EXPECT_EQ(install(frame(signed_good, good), {"1.2.0"}), 66) << log_;
}

TEST_F(InstallHelper, PackageToolStatusesAndUnsafeFolders) {
  const Bytes good = deb("1.2.0");
  const Bytes input = frame(key_.sign_version(good, "1.2.0"), good);
  // apt-get's own failure comes back as it is, unless it looks like one of ours.
  for (const auto& [apt, status] : {std::pair{100, 100}, {1, 1}, {67, 71}, {126, 71}}) {
    write_text(record_ / "status", std::to_string(apt));
    EXPECT_EQ(install(input, {"1.2.0"}), status) << apt;
    EXPECT_FALSE(fs::exists(setup_.state_root));
  }
  fs::remove(record_ / "status");
  // A leftover of a run that died is swept; the install goes on.
  fs::create_directories(setup_.state_root / "update-stale");
  fs::permissions(setup_.state_root, fs::perms(0700));
  write_text(setup_.state_root / "update-stale" / "update.deb", "old");
  EXPECT_EQ(install(input, {"1.2.0"}), 0) << log_;
  EXPECT_FALSE(fs::exists(setup_.state_root));
  // A state folder that others may enter, or a link in its place: refused before any write.
  fs::create_directories(work_.path / "elsewhere");
  fs::permissions(work_.path / "elsewhere", fs::perms(0700));
  for (int open_mode : {0755, 0770, 0701}) {
    fs::create_directories(setup_.state_root);
    fs::permissions(setup_.state_root, fs::perms(open_mode));
    EXPECT_EQ(install(input, {"1.2.0"}), 70) << open_mode;
    EXPECT_TRUE(fs::is_empty(setup_.state_root));
    fs::remove(setup_.state_root);
  }
  fs::create_directory_symlink(work_.path / "elsewhere", setup_.state_root);
  EXPECT_EQ(install(input, {"1.2.0"}), 70);
  EXPECT_TRUE(fs::is_empty(work_.path / "elsewhere"));
  EXPECT_FALSE(fs::exists(record_ / "installed"));
}

// Installs at the same moment take turns: none finds its folder swept or the state folder gone.
TEST_F(InstallHelper, RunsAtOnceTakeTurns) {
  const Bytes good = deb("1.2.0");
  const Bytes input = frame(key_.sign_version(good, "1.2.0"), good);
  std::vector<int> statuses(4 * 5, -1);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const int fd = input_of(input);
        std::ostringstream log;
        statuses[t * 5 + i] = run_install_helper(fd, {"1.2.0"}, setup_, log);
        if (statuses[t * 5 + i] != 0) ADD_FAILURE() << log.str();
        ::close(fd);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(statuses, std::vector<int>(statuses.size(), 0));
  EXPECT_EQ(read_bytes(record_ / "installed"), good);
  EXPECT_FALSE(fs::exists(setup_.state_root));
}

// As root: an attacker of another user swaps, links and plants files everywhere it can reach
// while updates are installed; apt-get gets the signed bytes every time.
TEST_F(InstallHelper, AnotherUsersRaceInstallsNothingElse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the attacker as another user";
  constexpr uid_t kUser = 65534;
  const Bytes good = deb("1.2.0");
  const Bytes input = frame(key_.sign_version(good, "1.2.0"), good);
  const fs::path user_home = work_.path / "home";
  fs::create_directories(user_home);
  ASSERT_EQ(::chown(user_home.c_str(), kUser, kUser), 0);
  const fs::path evil = user_home / "evil.deb";
  write_text(evil, "!<arch>\ndebian-binary unsigned");
  ASSERT_EQ(::chown(evil.c_str(), kUser, kUser), 0);
  const fs::path tally = user_home / "tally";
  const fs::path stop = work_.path / "stop";

  const pid_t attacker = ::fork();
  ASSERT_GE(attacker, 0);
  if (attacker == 0) {
    if (::setgid(kUser) != 0 || ::setuid(kUser) != 0) ::_exit(3);
    long tries = 0, landed = 0;
    const fs::path root = setup_.state_root;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(stop) && std::chrono::steady_clock::now() < deadline) {
      std::vector<fs::path> targets = {root, root / "update.deb", work_.path / "update.deb",
                                       user_home / "update.deb"};
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(root, ec)) {
        targets.push_back(entry.path());
        targets.push_back(entry.path() / "update.deb");
      }
      for (const auto& target : targets) {
        ++tries;
        const bool mine = target.parent_path() == user_home;
        ::unlink(target.c_str());
        if (::symlink(evil.c_str(), target.c_str()) == 0 && !mine) ++landed;
        ::unlink(target.c_str());
        if (::link(evil.c_str(), target.c_str()) == 0 && !mine) ++landed;
        const fs::path swap = user_home / "swap";
        fs::copy_file(evil, swap, fs::copy_options::overwrite_existing, ec);
        if (::rename(swap.c_str(), target.c_str()) == 0 && !mine) ++landed;
      }
    }
    std::ofstream(tally) << tries << " " << landed;
    ::_exit(0);
  }
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(install(input, {"1.2.0"}), 0) << log_;
    ASSERT_EQ(read_bytes(record_ / "installed"), good) << "round " << i;
  }
  write_text(stop, "");
  int status = 0;
  ASSERT_EQ(::waitpid(attacker, &status, 0), attacker);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  long tries = 0, landed = -1;
  std::istringstream(read_text(tally)) >> tries >> landed;
  EXPECT_GT(tries, 100);
  EXPECT_EQ(landed, 0) << "the attacker placed a file where root reads";
  EXPECT_FALSE(fs::exists(setup_.state_root));
}

}  // namespace
