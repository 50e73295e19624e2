#include "platform/files.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <knownfolders.h>
// clang-format on

#include <algorithm>
#include <cstdint>

#include "platform/windows/wide.h"

namespace ombrel::platform {

std::expected<std::filesystem::path, std::string> app_config_dir(std::string_view identifier) {
  PWSTR folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(hr) || !folder) {
    if (folder) CoTaskMemFree(folder);
    return std::unexpected("the roaming application data folder is unknown: " +
                           win::error_text(static_cast<DWORD>(hr)));
  }
  std::filesystem::path base(folder);
  // The path has made its own copy by now, so the shell's buffer can go.
  CoTaskMemFree(folder);
  return base / win::widen(identifier);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content) {
  const std::wstring target = path.wstring();
  // Process 4812 replacing a.json writes a.json.tmp4812. Being in the same folder keeps it on the
  // same volume, where the move is a rename and not a copy.
  const std::wstring temp = target + L".tmp" + std::to_wstring(GetCurrentProcessId());
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(win::error_text(GetLastError()));
  DWORD written = 0;
  // A short write counts as a failure. The flush puts the data on disk before the rename, so a
  // power cut should not leave the new name on missing content.
  const BOOL ok =
      WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
      written == content.size() && FlushFileBuffers(file);
  const DWORD error = GetLastError();
  // The error is saved before this call, which may overwrite it. The handle was opened without
  // sharing, so it must be closed before the file can be deleted or moved.
  CloseHandle(file);
  if (!ok) {
    DeleteFileW(temp.c_str());
    return std::unexpected(win::error_text(error));
  }
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD moved = GetLastError();
    DeleteFileW(temp.c_str());
    return std::unexpected(win::error_text(moved));
  }
  return {};
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_size) {
  // The link itself is opened, not what it points at; a link or a device is then refused.
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> text;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size <= max_size) {
      // One byte past the limit: the file may have grown since.
      std::string data(max_size + 1, '\0');
      std::size_t got = 0;
      bool failed = false;
      // Reads go in pieces of at most 1 MiB; a successful read of 0 bytes is the end of the file.
      // With max_size 100 the buffer holds 101 bytes, so a file that has grown to 150 stops at 101
      // and is refused below instead of being cut short.
      while (got < data.size()) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - got, 1 << 20));
        if (!ReadFile(file, data.data() + got, want, &n, nullptr)) failed = true;
        if (failed || n == 0) break;
        got += n;
      }
      if (!failed && got <= max_size) {
        data.resize(got);
        text = std::move(data);
      }
    }
  }
  CloseHandle(file);
  return text;
}

void remove_replace_leftovers(const std::filesystem::path& path) {
  // replace_file's names: the path, ".tmp", the writer's process id.
  const std::wstring prefix = path.filename().wstring() + L".tmp";
  // A bare file name has an empty parent path, which cannot be iterated; "." stands for the
  // current folder.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(L".");
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::wstring name = it->path().filename().wstring();
    // A process id is a 32-bit number, at most 4294967295, so one to ten digits may follow the
    // prefix.
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 10 ||
        !name.starts_with(prefix)) {
      continue;
    }
    const bool digits = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()),
                                    name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    std::error_code type_ec;
    // symlink_status looks at the entry itself, so a link or folder whose name fits the pattern is
    // left alone.
    if (digits && it->symlink_status(type_ec).type() == std::filesystem::file_type::regular) {
      std::error_code rm_ec;
      std::filesystem::remove(it->path(), rm_ec);
    }
  }
}

std::expected<std::string, std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::unexpected(win::error_text(GetLastError()));
    // When the path does not fit, the call fills the buffer and returns its full size, so only a
    // smaller n is a complete path. The buffer grows from 260 to 520, 1040 and so on.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  std::string path = win::narrow(buffer);
  if (path.starts_with("\\\\?\\")) path.erase(0, 4);
  return path;
}

std::string working_directory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring buffer(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, buffer.data());
  if (got == 0 || got >= n) return {};
  buffer.resize(got);
  // Strict: a directory name with an unpaired surrogate is not valid Unicode.
  return win::narrow_strict(buffer).value_or(std::string());
}

std::vector<std::string> process_arguments() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!argv) return args;
  for (int i = 0; i < count; ++i) args.push_back(win::narrow(argv[i]));
  // CommandLineToArgvW returns the array and its strings as one block, so a single LocalFree
  // releases them all.
  LocalFree(argv);
  return args;
}

std::string start_activation_token() { return {}; }

}  // namespace ombrel::platform
