// The autostart entry backend over temporary XDG folders, with the login-start commands on top.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>

#include "platform/fake/desktop.h"
#include "platform/login_start.h"
#include "services/login_start/login_start.h"

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

constexpr char kEntryName[] = "app.ombrel.desktop.desktop";

std::string read(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

std::string packaged(const std::string& exec) {
  return "[Desktop Entry]\nType=Application\nName=Ombrel\nExec=" + exec +
         " %u\nIcon=app.ombrel.desktop\nMimeType=x-scheme-handler/ombrel;\nStartupNotify=true\n";
}

struct AutostartFixture : ::testing::Test {
  fs::path root =
      fs::temp_directory_path() /
      ("ombrel-autostart-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::path system_a = root / "usr-local-share";
  fs::path system_b = root / "usr-share";
  fs::path config = root / "config";
  fs::path bin = root / "bin";
  fs::path autostart = config / "autostart" / kEntryName;
  std::map<std::string, std::optional<std::string>> saved;

  void SetUp() override {
    fs::remove_all(root);
    fs::create_directories(bin);
    // The package's command by name, as the session finds it on PATH: this very program.
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), bin / "ombrel-desktop");
    for (const char* name : {"XDG_DATA_DIRS", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "HOME", "PATH"}) {
      const char* value = std::getenv(name);
      saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    setenv("XDG_DATA_DIRS", (system_a.string() + ":" + system_b.string()).c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    fs::remove_all(root);
  }
};

TEST_F(AutostartFixture, TheSourceIsThePackagesEntryForThisProgramOnly) {
  auto store = make_login_start("app.ombrel.desktop");
  EXPECT_EQ(store->form(), LoginStart::Form::AutostartEntry);
  // No package: the user's own data folder (where an unpackaged run registers its scheme with
  // a build folder's path) does not count.
  write(root / "data" / "applications" / kEntryName, packaged(fs::read_symlink("/proc/self/exe")));
  auto none = store->source();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "start at login needs Ombrel installed from its package: no applications/" +
                std::string(kEntryName) + " under XDG_DATA_DIRS (" + system_a.string() + ":" +
                system_b.string() + ")");
  // The package of another copy: its entry starts that one, not us.
  write(system_b / "applications" / kEntryName, packaged("/bin/true"));
  auto other = store->source();
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().find(" runs /bin/true, not this program ("), std::string::npos)
      << other.error();
  write(system_b / "applications" / kEntryName, packaged("no-such-ombrel"));
  auto missing = store->source();
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("runs no program found on PATH"), std::string::npos);
  // Ours, by name through PATH or by its full path; the first data folder that has one wins.
  write(system_b / "applications" / kEntryName, packaged("ombrel-desktop"));
  auto by_name = store->source();
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(*by_name, packaged("ombrel-desktop"));
  write(system_a / "applications" / kEntryName, packaged((bin / "ombrel-desktop").string()));
  auto first = store->source();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, packaged((bin / "ombrel-desktop").string()));
}

TEST_F(AutostartFixture, TheEntryIsWrittenWholeReadableByAllAndRemoved) {
  auto store = make_login_start("app.ombrel.desktop");
  auto nothing = store->read();
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_FALSE(*nothing);
  const mode_t umask_before = ::umask(077);
  auto written = store->write("[Desktop Entry]\nExec=ombrel-desktop --at-login\n");
  ::umask(umask_before);
  ASSERT_TRUE(written) << written.error();
  struct stat st {};
  ASSERT_EQ(::stat(autostart.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_TRUE(store->write("[Desktop Entry]\nExec=ombrel-desktop --at-login\nHidden=true\n"));
  EXPECT_EQ(read(autostart), "[Desktop Entry]\nExec=ombrel-desktop --at-login\nHidden=true\n");
  auto back = store->read();
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, read(autostart));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(autostart.parent_path())) ++files;
  EXPECT_EQ(files, 1u);  // no temporary left beside it
  ASSERT_TRUE(store->remove());
  EXPECT_FALSE(fs::exists(autostart));
  EXPECT_TRUE(store->remove());  // none: no error
  // Without XDG_CONFIG_HOME: ~/.config.
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", (root / "home").c_str(), 1);
  ASSERT_TRUE(store->write("x"));
  EXPECT_EQ(read(root / "home" / ".config" / "autostart" / kEntryName), "x");
  // Something that is no file in its place is an error, not "off".
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  fs::create_directories(autostart);
  EXPECT_FALSE(store->read());
}

// The page's commands over the real backend: on writes the package's entry made to start us
// at login, off removes it, and a session's "disable" (Hidden=true) reads as off.
TEST_F(AutostartFixture, TheCommandsOverTheRealEntry) {
  write(system_b / "applications" / kEntryName, packaged("ombrel-desktop"));
  fake::FakeEventLoop loop;
  auto table = services::login_start::commands(
      {.store = std::shared_ptr<LoginStart>(make_login_start("app.ombrel.desktop")),
       .loop = &loop});
  auto call = [&](const std::string& command, runtime::Json payload) {
    std::optional<runtime::CommandReply> reply;
    runtime::CommandCall c;
    c.payload = std::move(payload);
    table.at(command)(c, [&reply](runtime::CommandReply r) { reply = std::move(r); });
    loop.settle();
    return reply ? std::get<std::string>(reply->body) : std::string("no reply");
  };
  EXPECT_EQ(call("is_enabled", runtime::Json::object()), "false");
  EXPECT_EQ(call("set_enabled", {{"enabled", true}}), "null");
  const std::string entry = read(autostart);
  EXPECT_NE(entry.find("\nExec=ombrel-desktop --at-login\n"), std::string::npos) << entry;
  EXPECT_EQ(entry.find("MimeType"), std::string::npos);
  EXPECT_NE(entry.find("\nStartupNotify=false\n"), std::string::npos);
  EXPECT_EQ(call("is_enabled", runtime::Json::object()), "true");
  write(autostart, entry + "Hidden=true\n");
  EXPECT_EQ(call("is_enabled", runtime::Json::object()), "false");
  EXPECT_EQ(call("set_enabled", {{"enabled", false}}), "null");
  EXPECT_FALSE(fs::exists(autostart));
  // From a build tree: a clear refusal and no entry.
  fs::remove(system_b / "applications" / kEntryName);
  const std::string refused = call("set_enabled", {{"enabled", true}});
  EXPECT_NE(refused.find("start at login needs Ombrel installed from its package"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(autostart));
}

}  // namespace
}  // namespace ombrel::platform
