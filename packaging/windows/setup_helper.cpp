// The Windows Installer package's helper, run from the package's own binary table:
//   ombrel-setup-helper close <installed ombrel.exe>
//     asks a running Ombrel to quit before its files are replaced or removed, the way the NSIS
//     installer does (the program saves its state and removes its tray icon on the way out),
//     then waits up to ten seconds for the program's file to be free. Exits 1 when it is still
//     in use; the package goes on and leaves a file in use to the installer engine.
//   ombrel-setup-helper forget
//     removes what the program kept for this user (the web view's data, the window geometry
//     and the session credential), as the NSIS uninstaller does. Only a real uninstall runs it:
//     an upgrade keeps the user's data.
//   ombrel-setup-helper upgrading | upgraded
//     marks (and unmarks) an upgrade under way. The engine tells the older product's removal
//     that it is part of an upgrade, but not every engine does (Wine's leaves it out), so
//     forget also keeps the data while a fresh mark is there.
#include <windows.h>
// windows.h first: the headers below build on it.
#include <shlobj.h>
#include <wincred.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

constexpr wchar_t kWindowClass[] = L"app.ombrel.desktop-window";
constexpr wchar_t kQuitMessage[] = L"app.ombrel.desktop-quit";
constexpr wchar_t kAppId[] = L"app.ombrel.desktop";
constexpr wchar_t kCredential[] = L"session.app.ombrel.desktop";
constexpr wchar_t kUpgradeMark[] = L".upgrading";
// A mark older than this is left over from an upgrade that failed: a real uninstall goes on.
constexpr auto kUpgradeMarkLife = std::chrono::minutes(10);

std::filesystem::path known_folder(const KNOWNFOLDERID& id) {
  PWSTR base = nullptr;
  if (FAILED(SHGetKnownFolderPath(id, 0, nullptr, &base))) return {};
  std::filesystem::path folder(base);
  CoTaskMemFree(base);
  return folder / kAppId;
}

bool file_free(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return true;
  }
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

int close(const wchar_t* exe) {
  const UINT quit = RegisterWindowMessageW(kQuitMessage);
  for (int attempt = 0; attempt < 3 && quit != 0; ++attempt) {
    HWND window = FindWindowW(kWindowClass, nullptr);
    if (!window) break;
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, quit, 0, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
    Sleep(200);
  }
  // The window goes before the process ends: wait for the file itself.
  for (int wait = 0; wait < 40; ++wait) {
    if (file_free(exe)) return 0;
    Sleep(250);
  }
  std::fwprintf(stderr, L"ombrel-setup-helper: %ls is still in use\n", exe);
  return 1;
}

int upgrading() {
  const std::filesystem::path folder = known_folder(FOLDERID_LocalAppData);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  std::ofstream mark(folder / kUpgradeMark);
  return mark ? 0 : 1;
}

int upgraded() {
  const std::filesystem::path folder = known_folder(FOLDERID_LocalAppData);
  std::error_code error;
  std::filesystem::remove(folder / kUpgradeMark, error);
  std::filesystem::remove(folder, error);  // only when the mark was all there was
  return 0;
}

bool upgrade_under_way() {
  std::error_code error;
  const auto written =
      std::filesystem::last_write_time(known_folder(FOLDERID_LocalAppData) / kUpgradeMark, error);
  return !error && std::filesystem::file_time_type::clock::now() - written < kUpgradeMarkLife;
}

int forget() {
  if (upgrade_under_way()) return 0;
  int code = 0;
  for (const KNOWNFOLDERID& id : {FOLDERID_LocalAppData, FOLDERID_RoamingAppData}) {
    const std::filesystem::path folder = known_folder(id);
    if (folder.empty()) {
      code = 1;
      continue;
    }
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (error) {
      std::fwprintf(stderr, L"ombrel-setup-helper: %ls stays (%hs)\n", folder.c_str(),
                    error.message().c_str());
      code = 1;
    }
  }
  if (!CredDeleteW(kCredential, CRED_TYPE_GENERIC, 0)) {
    const DWORD error = GetLastError();
    if (error != ERROR_NOT_FOUND) {
      std::fwprintf(stderr, L"ombrel-setup-helper: the session credential stays (%lu)\n", error);
      code = 1;
    }
  }
  return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"close") == 0) return close(argv[2]);
  if (argc == 2 && std::wcscmp(argv[1], L"forget") == 0) return forget();
  if (argc == 2 && std::wcscmp(argv[1], L"upgrading") == 0) return upgrading();
  if (argc == 2 && std::wcscmp(argv[1], L"upgraded") == 0) return upgraded();
  std::fwprintf(stderr,
                L"usage: ombrel-setup-helper close <installed ombrel.exe> | forget | upgrading"
                L" | upgraded\n");
  return 2;
}
