#include "platform/windows/installer_launch.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

std::wstring wide(const std::string& text) {
  return win::widen_strict(text).value_or(std::wstring());
}

std::string last_error_text() {
  const DWORD code = GetLastError();
  const std::string text = win::system_message(code);
  return text.empty() ? "error " + std::to_string(code) : text;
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
