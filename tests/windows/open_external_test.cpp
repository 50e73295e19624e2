// OpenExternal through ShellExecuteExW under Wine: stand-in handlers registered for the test
// (a URL scheme, and the folder class's "explore" verb) record what the shell started.
// A failing call is not run here: without SEE_MASK_FLAG_NO_UI the shell shows a modal error
// box, which nobody closes under Wine.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/folders.h"
#include "platform/windows/shell.h"
#include "runtime/open_external.h"

namespace ombrel {
namespace {

namespace fs = std::filesystem;

std::wstring self_path() {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // The returned length leaves out the terminating NUL, so the string holds just the path.
  return std::wstring(buffer, n);
}

// Registers a command as the default value under key\shell\verb\command, with the verb "open" for
// a URL scheme and "explore" for a folder class. For example, "ombrel-test" gives
// ombrel-test\shell\open\command. It returns void because the ASSERT macros leave the function
// with a plain return.
void set_command(const std::wstring& key, const std::wstring& command, bool url_protocol) {
  HKEY h;
  ASSERT_EQ(RegCreateKeyExW(
                HKEY_CLASSES_ROOT,
                (key + L"\\shell\\" + (url_protocol ? L"open" : L"explore") + L"\\command").c_str(),
                0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  // A null value name sets the key's default value, where the shell looks for the command. The
  // size is in bytes and counts the terminator.
  RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                 static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  if (url_protocol) {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    // The presence of this value is what marks the class as a URL scheme to the shell.
    RegSetValueExW(h, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""),
                   sizeof(wchar_t));
    RegCloseKey(h);
  }
}

// The handler runs as a separate process, so its file is polled for, up to 200 times 100 ms, or
// about 20 seconds. If it never appears, the result is an empty line and the caller's check fails.
std::string wait_for_record(const fs::path& file) {
  for (int i = 0; i < 200 && !fs::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The file exists from the moment the handler opens it, so this pause gives it time to write the
  // line.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

class ShellOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs that overlap from sharing a folder.
    dir =
        fs::temp_directory_path() / ("ombrel-shell-test-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(dir / "folder");
  }
  void TearDown() override {
    // The test scheme goes as a whole, but for Folder and Directory only the explore verb is
    // removed, because the rest of those classes belongs to the system.
    for (const wchar_t* key :
         {L"ombrel-test", L"Folder\\shell\\explore", L"Directory\\shell\\explore"}) {
      RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
    }
    std::error_code ec;
    // With an error code the call does not throw if a file is still held open; the folder then
    // just stays behind.
    fs::remove_all(dir, ec);
  }
  std::wstring recorder(const fs::path& out) {
    // The shell puts the URL or path in place of %1. The quotes keep paths with spaces in one
    // piece, so main sees exactly four arguments.
    return L"\"" + self_path() + L"\" --record \"" + out.wstring() + L"\" \"%1\"";
  }
  fs::path dir;
  platform::WindowsShell shell;
};

TEST_F(ShellOpen, UrlReachesItsHandler) {
  set_command(L"ombrel-test", recorder(dir / "url.txt"), true);
  auto opened = runtime::OpenExternal(shell, "ombrel-test://open/me?x=1");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(wait_for_record(dir / "url.txt"), "ombrel-test://open/me?x=1");
}

TEST_F(ShellOpen, FolderIsExplored) {
  // A file system directory belongs to both classes, so both get the recorder, writing to the same
  // file, whichever one the shell picks.
  set_command(L"Folder", recorder(dir / "folder.txt"), false);
  set_command(L"Directory", recorder(dir / "folder.txt"), false);
  auto opened = runtime::OpenExternal(shell, (dir / "folder").string());
  ASSERT_TRUE(opened) << opened.error();
  const std::string seen = wait_for_record(dir / "folder.txt");
  // Compares the directories themselves, not their spelling, since the shell may pass the path in
  // another form.
  EXPECT_TRUE(fs::equivalent(fs::path(seen), dir / "folder")) << seen;
}

TEST(UserFolders, KnownFoldersAreAbsolute) {
  for (const char* name : {"home", "document", "temp", "config"}) {
    auto folder = platform::user_folder(name);
    ASSERT_TRUE(folder) << name;
    EXPECT_TRUE(fs::path(*folder).is_absolute()) << *folder;
    EXPECT_FALSE(folder->ends_with("\\")) << *folder;
  }
  // A name outside the known set must give an error, not some path.
  EXPECT_FALSE(platform::user_folder("system32"));
}

}  // namespace
}  // namespace ombrel

// The stand-in handler: `--record FILE VALUE` writes VALUE to FILE and ends.
int main(int argc, char** argv) {
  // Checked before GoogleTest starts: a copy launched by the shell must record and end, or it
  // would run the tests and launch handlers of its own.
  if (argc == 4 && std::string(argv[1]) == "--record") {
    // The temporary stream is closed at the end of this statement, so the line is in the file
    // before the process ends.
    std::ofstream(argv[2]) << argv[3] << "\n";
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
