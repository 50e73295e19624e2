// UTF-8 <-> UTF-16 for Win32 calls, and the system's text for an error code.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace ombrel::platform::win {

// An invalid sequence becomes U+FFFD.
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);
// Nothing when the text is not valid UTF-8 (UTF-16: an unpaired surrogate).
std::optional<std::wstring> widen_strict(std::string_view text);
std::optional<std::string> narrow_strict(std::wstring_view text);

// The system's own message for `code`, `module`'s message table searched too when given,
// without its line break; "" when there is none.
std::string system_message(DWORD code, HMODULE module = nullptr);
// "text (0x80070002)" for an HRESULT or a Win32 error code.
std::string error_text(DWORD code);

}  // namespace ombrel::platform::win
