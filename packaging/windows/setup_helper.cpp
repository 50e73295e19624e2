// The installers' helper, run from the Windows Installer package's binary table and from the
// NSIS installer and uninstaller:
//   ombrel-setup-helper close <installed ombrel.exe> [<UI level>]
//     finds the running Ombrel by its process (the image it runs from is that file, not merely
//     a window of its class), asks it to quit with this install's quit key (the program saves
//     its state and removes its tray icon on the way out) and waits for it to end and for its
//     file to be free. Exits 1 when it could not: the installer then stops instead of
//     replacing a running program. A UI level above 2 (the engine's [UILevel]) shows why.
//   ombrel-setup-helper forget
//     removes what the program kept for this user (the web view's data, the window geometry,
//     the quit key, the session credential and the start at login), as a real uninstall does; links
//     and junctions inside are removed, never followed. Files the web view's own processes still
//     hold are tried again for a while.
//   ombrel-setup-helper upgrading | upgraded
//     marks (and unmarks) an upgrade under way. The engine tells the older product's removal
//     that it is part of an upgrade, but not every engine does (Wine's leaves it out), so
//     forget also keeps the data while a fresh mark is there (one dated ahead is not fresh).
//   ombrel-setup-helper remove-nsis [<UI level>]
//     removes an install of the NSIS installer (the other form) before the Windows Installer
//     package goes in, keeping the user's data and the session credential, so that one
//     install and one uninstall entry remain. Exits 1 when it could not.
// Copied as uninstall.exe into the NSIS install, it runs that install's uninstaller and ends
// with its exit code (see uninstall_front).
#include <windows.h>
// windows.h first: the headers below build on it.
#include <shlobj.h>
#include <wincred.h>

#include <tlhelp32.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/windows/quit_key.h"

namespace {

namespace quit_key = ombrel::platform::quit_key;

constexpr wchar_t kWindowClass[] = L"app.ombrel.desktop-window";
constexpr wchar_t kQuitMessage[] = L"app.ombrel.desktop-quit";
constexpr wchar_t kAppId[] = L"app.ombrel.desktop";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kCredential[] = L"session.app.ombrel.desktop";
constexpr wchar_t kUpgradeMark[] = L".upgrading";
constexpr wchar_t kNsisUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\app.ombrel.desktop";
// A mark older than this is left over from an upgrade that failed: a real uninstall goes on.
constexpr auto kUpgradeMarkLife = std::chrono::minutes(10);

constexpr wchar_t kTitle[] = L"Ombrel 설치";
constexpr wchar_t kStillRunning[] =
    L"Ombrel이 실행 중이라 끝내지 못했습니다. Ombrel을 끝낸 다음 다시 시도하세요.";
constexpr wchar_t kOtherFormStays[] =
    L"다른 설치 프로그램으로 설치한 Ombrel을 지우지 못했습니다. 그 Ombrel을 먼저 제거한 다음 "
    L"다시 시도하세요.";

// The installer's UI level, as the engine's [UILevel] gives it (2 is silent).
bool show_messages(int argc, wchar_t** argv, int at) {
  return argc > at && std::wcstol(argv[at], nullptr, 10) > 2;
}

// The log's line in plain ASCII (a console may not take the Korean text); the box says it to
// the user.
void tell(bool show, const wchar_t* log, const wchar_t* text) {
  std::fwprintf(stderr, L"ombrel-setup-helper: %ls\n", log);
  if (show) MessageBoxW(nullptr, text, kTitle, MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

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

// The file's identity (volume and index): two names of one file, whatever the path says.
struct FileId {
  DWORD volume = 0, high = 0, low = 0;
  bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const wchar_t* path) {
  HANDLE file = CreateFileW(path, FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool ok = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  if (!ok) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

struct Running {
  DWORD pid;
  HANDLE process;  // SYNCHRONIZE and query rights
};

// The processes whose image is the file `exe`.
std::vector<Running> processes_of(const wchar_t* exe) {
  std::vector<Running> found;
  const auto wanted = file_id(exe);
  if (!wanted) return found;  // no program file, no program of it
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) continue;
    HANDLE process =
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
    if (!process) continue;
    wchar_t image[MAX_PATH * 4];
    DWORD size = static_cast<DWORD>(std::size(image));
    if (QueryFullProcessImageNameW(process, 0, image, &size) && file_id(image) == wanted) {
      found.push_back({entry.th32ProcessID, process});
    } else {
      CloseHandle(process);
    }
  }
  CloseHandle(snapshot);
  return found;
}

// The top-level windows of our class that belong to process `pid`.
std::vector<HWND> windows_of(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> windows;
  } search{pid, {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64];
        if (owner == s->pid && GetClassNameW(window, name, 64) &&
            std::wcscmp(name, kWindowClass) == 0) {
          s->windows.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.windows;
}

int close(const wchar_t* exe, bool show) {
  const UINT quit = RegisterWindowMessageW(kQuitMessage);
  // A program from before the key takes any request; this one's takes only its key.
  const quit_key::Key key = quit_key::read().value_or(quit_key::Key{});
  std::vector<Running> running = processes_of(exe);
  for (const Running& program : running) {
    for (HWND window : windows_of(program.pid)) {
      DWORD_PTR ignored = 0;
      SendMessageTimeoutW(window, quit, key.first, static_cast<LPARAM>(key.second),
                          SMTO_ABORTIFHUNG, 5000, &ignored);
    }
  }
  bool ended = true;
  for (const Running& program : running) {
    ended = WaitForSingleObject(program.process, 10000) == WAIT_OBJECT_0 && ended;
    CloseHandle(program.process);
  }
  // The process is gone; its file may be held a moment longer.
  for (int wait = 0; ended && wait < 40; ++wait) {
    if (file_free(exe)) return 0;
    Sleep(250);
  }
  std::fwprintf(stderr, L"ombrel-setup-helper: %ls\n", exe);
  tell(show, L"the program is still running", kStillRunning);
  return 1;
}

int upgrading() {
  const std::filesystem::path folder = known_folder(FOLDERID_LocalAppData);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  const std::filesystem::path mark = folder / kUpgradeMark;
  {
    std::ofstream out(mark);
    if (!out) return 1;
  }
  // Dated now even when an older mark was there.
  std::filesystem::last_write_time(mark, std::filesystem::file_time_type::clock::now(), error);
  return 0;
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
  if (error) return false;
  const auto now = std::filesystem::file_time_type::clock::now();
  // A mark dated ahead was not made by an upgrade running now.
  return written <= now && now - written < kUpgradeMarkLife;
}

// Removes `path` and, when it is a real folder, everything in it. A link or junction is
// removed itself and never entered, so nothing outside the folder goes. False when something
// stays (a file still held, say).
bool remove_tree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Windows removes a folder link as a folder; Wine's links are files to the system below.
    return (folder && RemoveDirectoryW(path.c_str())) || DeleteFileW(path.c_str());
  }
  if (!folder) return DeleteFileW(path.c_str()) != 0;
  bool all = true;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found,
                                 FindExSearchNameMatch, nullptr, 0);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) {
        continue;
      }
      all = remove_tree(path + L"\\" + found.cFileName) && all;
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  return RemoveDirectoryW(path.c_str()) != 0 && all;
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
    // The web view's own processes may hold its files a while after the program ended.
    bool removed = remove_tree(folder.wstring());
    for (int attempt = 0; !removed && attempt < 40; ++attempt) {
      Sleep(250);
      removed = remove_tree(folder.wstring());
    }
    if (!removed) {
      std::fwprintf(stderr, L"ombrel-setup-helper: %ls stays (%lu)\n", folder.c_str(),
                    GetLastError());
      code = 1;
    }
  }
  const LSTATUS key = RegDeleteKeyW(HKEY_CURRENT_USER, quit_key::kRegistryKey);
  if (key != ERROR_SUCCESS && key != ERROR_FILE_NOT_FOUND) code = 1;
  // The page's start at login would run a program that is gone.
  const LSTATUS run = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kAppId);
  if (run != ERROR_SUCCESS && run != ERROR_FILE_NOT_FOUND) code = 1;
  if (!CredDeleteW(kCredential, CRED_TYPE_GENERIC, 0)) {
    const DWORD error = GetLastError();
    if (error != ERROR_NOT_FOUND) {
      std::fwprintf(stderr, L"ombrel-setup-helper: the session credential stays (%lu)\n", error);
      code = 1;
    }
  }
  return code;
}

std::wstring registry_text(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t value[MAX_PATH * 2];
  DWORD size = sizeof value;
  if (RegGetValueW(root, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return {};
  }
  return value;
}

// The NSIS install's own pieces go (its program, its uninstaller, its shortcut and entries),
// its user's data and the session credential stay. Done here rather than by its uninstaller,
// which an older release would let remove the data.
int remove_nsis(bool show) {
  std::wstring folder = registry_text(HKEY_CURRENT_USER, kNsisUninstallKey, L"InstallLocation");
  if (folder.empty()) return 0;  // no NSIS install
  while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  const std::wstring exe = folder + L"\\ombrel.exe";
  if (close(exe.c_str(), show) != 0) return 1;
  for (const wchar_t* name :
       {L"ombrel.exe", L"WebView2Loader.dll", L"uninstall.exe", L"ombrel-uninstall.exe"}) {
    const std::wstring file = folder + L"\\" + name;
    if (!DeleteFileW(file.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      std::fwprintf(stderr, L"ombrel-setup-helper: %ls stays (%lu)\n", file.c_str(),
                    GetLastError());
      tell(show, L"the NSIS installer's Ombrel stays", kOtherFormStays);
      return 1;
    }
  }
  RemoveDirectoryW(folder.c_str());  // only when empty
  PWSTR programs = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, 0, nullptr, &programs))) {
    DeleteFileW((std::wstring(programs) + L"\\Ombrel.lnk").c_str());
    CoTaskMemFree(programs);
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\ombrel");
  RegDeleteTreeW(HKEY_CURRENT_USER, kNsisUninstallKey);
  return 0;
}

// Run as the NSIS install's uninstall.exe: the uninstaller itself (ombrel-uninstall.exe beside
// it) runs from a copy in the temporary folder and this waits for it, so that its exit code
// reaches the caller (NSIS's own uninstaller hands over to such a copy and ends with 0 at once,
// whatever the copy does next). After a finished uninstall this file moves out of the folder
// (a running program can be moved, not removed) and the folder goes.
int uninstall_front(int argc, wchar_t** argv, const std::wstring& self) {
  const std::wstring folder = self.substr(0, self.find_last_of(L'\\'));
  const std::wstring core = folder + L"\\ombrel-uninstall.exe";
  wchar_t temp[MAX_PATH + 1];
  if (!GetTempPathW(MAX_PATH + 1, temp)) return 2;
  const std::wstring work =
      std::wstring(temp) + L"ombrel-uninstall-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(work.c_str(), nullptr);
  const std::wstring copy = work + L"\\ombrel-uninstall.exe";
  if (!CopyFileW(core.c_str(), copy.c_str(), FALSE)) {
    std::fwprintf(stderr, L"ombrel-setup-helper: no uninstaller at %ls (%lu)\n", core.c_str(),
                  GetLastError());
    RemoveDirectoryW(work.c_str());
    return 2;
  }
  std::wstring command = L"\"" + copy + L"\"";
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    command += arg.find_first_of(L" \t") == std::wstring::npos ? L" " + arg : L" \"" + arg + L"\"";
  }
  command += L" _?=" + folder;  // last, unquoted, as NSIS reads it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  DWORD status = 2;
  if (CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &info)) {
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    if (!GetExitCodeProcess(info.hProcess, &status)) status = 2;
    CloseHandle(info.hProcess);
  }
  DeleteFileW(copy.c_str());
  const bool finished = status == 0 && GetFileAttributesW(core.c_str()) == INVALID_FILE_ATTRIBUTES;
  if (finished &&
      MoveFileExW(self.c_str(), (work + L"\\uninstall.exe").c_str(), MOVEFILE_REPLACE_EXISTING)) {
    RemoveDirectoryW(folder.c_str());
  } else {
    RemoveDirectoryW(work.c_str());
  }
  return static_cast<int>(status);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  wchar_t image[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, image, static_cast<DWORD>(std::size(image)));
  const std::wstring self(image, length);
  const std::wstring name = self.substr(self.find_last_of(L'\\') + 1);
  if (CompareStringOrdinal(name.c_str(), -1, L"uninstall.exe", -1, TRUE) == CSTR_EQUAL) {
    return uninstall_front(argc, argv, self);
  }
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if ((argc == 3 || argc == 4) && command == L"close") {
    return close(argv[2], show_messages(argc, argv, 3));
  }
  if ((argc == 2 || argc == 3) && command == L"remove-nsis") {
    return remove_nsis(show_messages(argc, argv, 2));
  }
  if (argc == 2 && command == L"forget") return forget();
  if (argc == 2 && command == L"upgrading") return upgrading();
  if (argc == 2 && command == L"upgraded") return upgraded();
  std::fwprintf(stderr,
                L"usage: ombrel-setup-helper close <installed ombrel.exe> [<UI level>] | forget"
                L" | upgrading | upgraded | remove-nsis [<UI level>]\n");
  return 2;
}
