/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into readable UTF-8. The
 * lenient and strict conversions share one helper per direction; on failure the strict ones return
 * nullopt, the lenient ones an empty string. Error text is fetched as UTF-16, trimmed, then
 * narrowed.
 */
#include "platform/windows/wide.h"

#include <cstdio>

namespace ombrel::platform::win {

namespace {

std::optional<std::wstring> to_utf16(std::string_view text, DWORD flags) {
  // The API fails on a zero length, so empty text is answered here and stays distinct from a
  // failure.
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  // Measures only; with an explicit length no terminator is counted, so n is exactly the result's
  // size.
  const int n = MultiByteToWideChar(CP_UTF8, flags, text.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), size, out.data(), n);
  return out;
}

std::optional<std::string> to_utf8(std::wstring_view text, DWORD flags) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  const int n =
      WideCharToMultiByte(CP_UTF8, flags, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, flags, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::wstring widen(std::string_view text) { return to_utf16(text, 0).value_or(std::wstring()); }

std::string narrow(std::wstring_view text) { return to_utf8(text, 0).value_or(std::string()); }

std::optional<std::wstring> widen_strict(std::string_view text) {
  return to_utf16(text, MB_ERR_INVALID_CHARS);
}

std::optional<std::string> narrow_strict(std::wstring_view text) {
  return to_utf8(text, WC_ERR_INVALID_CHARS);
}

std::string system_message(DWORD code, HMODULE module) {
  wchar_t* buffer = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS | (module ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the API stores the address of its own allocation through
  // this argument, hence the cast; LocalFree must release it.
  const DWORD n =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
    message.pop_back();
  }
  return narrow(message);
}

std::string error_text(DWORD code) {
  std::string text = system_message(code);
  // system_message strips only line breaks, so a space that stood before them is still here.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  char code_text[16];
  // Zero-padded to eight digits: code 5 without a message gives "error 0x00000005".
  std::snprintf(code_text, sizeof code_text, "0x%08lx", static_cast<unsigned long>(code));
  return text.empty() ? std::string("error ") + code_text : text + " (" + code_text + ")";
}

}  // namespace ombrel::platform::win
