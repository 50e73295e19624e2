// windows.h first: the shell headers build on it.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "platform/folders.h"
#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

std::optional<std::string> utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return std::nullopt;
  return win::narrow(std::wstring_view(text, length));
}

std::optional<std::string> known(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::optional<std::string> out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path) {
    out = utf8(path, wcslen(path));
  }
  // The buffer is released whether or not the call succeeded; CoTaskMemFree accepts null.
  CoTaskMemFree(path);
  return out;
}

}  // namespace

// Names are matched exactly, case included, and an unknown one gives nullopt. "cache" and "data"
// share the local application data folder, while "config" is the roaming one.
std::optional<std::string> user_folder(std::string_view name) {
  if (name == "audio") return known(FOLDERID_Music);
  if (name == "cache" || name == "data") return known(FOLDERID_LocalAppData);
  if (name == "config") return known(FOLDERID_RoamingAppData);
  if (name == "desktop") return known(FOLDERID_Desktop);
  if (name == "document") return known(FOLDERID_Documents);
  if (name == "download") return known(FOLDERID_Downloads);
  if (name == "home") return known(FOLDERID_Profile);
  if (name == "picture") return known(FOLDERID_Pictures);
  if (name == "public") return known(FOLDERID_Public);
  if (name == "template") return known(FOLDERID_Templates);
  if (name == "video") return known(FOLDERID_Videos);
  if (name == "temp") {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    std::size_t length = n;
    // Without the trailing separator, like the other folders.
    while (length > 3 && (buffer[length - 1] == L'\\' || buffer[length - 1] == L'/')) --length;
    if (n > 0 && n <= MAX_PATH) return utf8(buffer, length);
  }
  return std::nullopt;
}

}  // namespace ombrel::platform
