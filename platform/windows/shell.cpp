#include "platform/windows/shell.h"

// windows.h first: the shell headers build on it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <string>

#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

// The system's text for `code`, with the number: "The system cannot find ... (os error 2)".
std::string os_error(DWORD code) {
  std::string text = win::system_message(code);
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error";
  return text + " (os error " + std::to_string(code) + ")";
}

// Shell handlers may use COM: the calling thread gets an apartment for the call when it has
// none. A thread that already has one (the UI thread) keeps it.
class ComScope {
 public:
  // S_FALSE (already initialised in this mode) counts as success and must be balanced too.
  // RPC_E_CHANGED_MODE is a failure, so the destructor then leaves the thread's apartment alone.
  ComScope()
      : initialised_(
            SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
  }
  ~ComScope() {
    if (initialised_) CoUninitialize();
  }

 private:
  bool initialised_;
};

std::expected<void, std::string> execute(const wchar_t* verb, const wchar_t* cls,
                                         const std::wstring& file, const std::wstring* parameters) {
  ComScope com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = verb;
  info.lpClass = cls;
  info.lpFile = file.c_str();
  info.lpParameters = parameters ? parameters->c_str() : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return {};
  // The error is read before `com` is destroyed, since CoUninitialize could overwrite the thread's
  // last error.
  return std::unexpected(os_error(GetLastError()));
}

}  // namespace

std::expected<void, std::string> WindowsShell::open_default(std::string_view target) {
  return execute(nullptr, nullptr, win::widen(target), nullptr);
}

std::expected<void, std::string> WindowsShell::open_folder(std::string_view path) {
  return execute(L"explore", L"folder", win::widen(path), nullptr);
}

std::expected<void, std::string> WindowsShell::launch(std::string_view program,
                                                      std::string_view argument) {
  const std::wstring parameters = win::widen(argument);
  return execute(nullptr, nullptr, win::widen(program), &parameters);
}

std::expected<void, std::string> set_process_app_id(std::string_view id) {
  const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(win::widen(id).c_str());
  if (FAILED(hr)) return std::unexpected(os_error(static_cast<DWORD>(hr)));
  return {};
}

}  // namespace ombrel::platform
