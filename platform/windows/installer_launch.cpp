/*
 * Hands a program and its parameters to the Windows shell and turns the outcome into success or
 * readable error text. Both strings go from UTF-8 to UTF-16 first, and the last-error code is read
 * before another API call can overwrite it.
 */
#include "platform/windows/installer_launch.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "base/utf.h"

namespace ombrel::platform {

namespace {

std::wstring wide(const std::string& text) {
  auto u16 = base::utf8_to_utf16(text);
  // Text that is not valid UTF-8 becomes an empty string rather than an error.
  return u16 ? std::wstring(u16->begin(), u16->end()) : std::wstring();
}

std::string last_error_text() {
  const DWORD code = GetLastError();
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) {
    std::wstring message(buffer, n);
    // System messages end in a line break, which would otherwise land in the middle of the
    // caller's own message.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
      message.pop_back();
    }
    auto u8 = base::utf16_to_utf8(std::u16string(message.begin(), message.end()));
    if (u8) text = *u8;
  }
  if (buffer) LocalFree(buffer);
  // Without a system message, or when its conversion fails, the number stands in: code 5 gives
  // "error 5".
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace

std::expected<void, std::string> shell_execute_open(const std::string& program,
                                                    const std::string& parameters) {
  const std::wstring file = wide(program);
  const std::wstring params = wide(parameters);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), nullptr, SW_SHOW));
  if (result > 32) return {};
  return std::unexpected(last_error_text());
}

}  // namespace ombrel::platform
