// UTF-8 <-> UTF-16 for Win32 calls, and the system's text for an error code.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace ombrel::platform::win {

// The first call only measures, the second fills a string of exactly that size. The length is
// passed explicitly, so the view needs no terminator and n counts none. Empty text returns early
// because the API rejects a length of zero; a failed measurement gives an empty string.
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

inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                    0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  }
  return out;
}

// "text (0x80070002)" for an HRESULT or a Win32 error code.
inline std::string error_text(DWORD code) {
  // With ALLOCATE_BUFFER the system allocates the text and stores its address here, hence the cast
  // of a pointer to this pointer. LocalFree has to follow the copy.
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : L"";
  if (buffer) LocalFree(buffer);
  // System messages usually end in a line break, which would separate the text from the code
  // appended below.
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  char code_text[16];
  std::snprintf(code_text, sizeof code_text, "0x%08lx", static_cast<unsigned long>(code));
  return text.empty() ? std::string("error ") + code_text : narrow(text) + " (" + code_text + ")";
}

}  // namespace ombrel::platform::win
