// UTF-8 <-> UTF-16 and error texts for the Windows backend.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace ombrel::platform::win {

// Invalid UTF-8 becomes U+FFFD.
inline std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

// Unpaired surrogates become U+FFFD; `strict` makes them an empty result and sets `ok`.
inline std::string narrow(std::wstring_view text, bool* ok = nullptr) {
  if (ok) *ok = true;
  if (text.empty()) return {};
  const DWORD flags = ok ? WC_ERR_INVALID_CHARS : 0;
  const int n = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    if (ok) *ok = false;
    return {};
  }
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

// The system's message for `code`, without the trailing line break.
inline std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n && buffer) text = narrow(std::wstring_view(buffer, n));
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace ombrel::platform::win
