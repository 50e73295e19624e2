#include "platform/windows/shell.h"

// windows.h first: the shell headers build on it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <string>

namespace ombrel::platform {

namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// The system's text for `code`, with the number: "The system cannot find ... (os error 2)".
std::string os_error(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) {
    std::wstring message(buffer, n);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
      message.pop_back();
    }
    const int len = WideCharToMultiByte(
        CP_UTF8, 0, message.data(), static_cast<int>(message.size()), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<std::size_t>(len));
    WideCharToMultiByte(CP_UTF8, 0, message.data(), static_cast<int>(message.size()), text.data(),
                        len, nullptr, nullptr);
  }
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = "Windows error";
  return text + " (os error " + std::to_string(code) + ")";
}

// Shell handlers may use COM: the calling thread gets an apartment for the call when it has
// none. A thread that already has one (the UI thread) keeps it.
class ComScope {
 public:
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
  return std::unexpected(os_error(GetLastError()));
}

}  // namespace

std::expected<void, std::string> WindowsShell::open_default(std::string_view target) {
  return execute(nullptr, nullptr, wide(target), nullptr);
}

std::expected<void, std::string> WindowsShell::open_folder(std::string_view path) {
  return execute(L"explore", L"folder", wide(path), nullptr);
}

std::expected<void, std::string> WindowsShell::launch(std::string_view program,
                                                      std::string_view argument) {
  const std::wstring parameters = wide(argument);
  return execute(nullptr, nullptr, wide(program), &parameters);
}

std::expected<void, std::string> set_process_app_id(std::string_view id) {
  const HRESULT hr = SetCurrentProcessExplicitAppUserModelID(wide(id).c_str());
  if (FAILED(hr)) return std::unexpected(os_error(static_cast<DWORD>(hr)));
  return {};
}

}  // namespace ombrel::platform
