// Small helpers the Wine tests share: Unix paths as Wine sees them, polling, finding a
// process's window by class.
#pragma once

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <string>
#include <thread>

namespace ombrel::wine_test {

// The build tree as Wine sees it: the Unix root is drive Z:.
inline std::wstring windows_path(const std::string& unix_path) {
  std::wstring out = L"Z:";
  for (char c : unix_path) out += c == '/' ? L'\\' : static_cast<wchar_t>(c);
  return out;
}

template <class F>
bool wait_for(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

// The first top-level window of process `pid` whose class is `cls`, or null.
inline HWND window_of(DWORD pid, const wchar_t* cls) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    HWND found = nullptr;
  } search{pid, cls};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[128];
        if (owner == s->pid && GetClassNameW(hwnd, name, 128) && wcscmp(name, s->cls) == 0) {
          s->found = hwnd;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace ombrel::wine_test
