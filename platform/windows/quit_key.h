// The key a quit request must carry. The registered quit message is known to every process of
// the desktop (and a broadcast reaches every top-level window), so the program acts on it only
// when wParam and lParam hold the two halves of this install's key, which the program draws on
// its first start and keeps under the user's registry. Our installers and the setup helper read
// it back; a sender that does not know it is ignored. Shared by the program and the helper.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace ombrel::platform::quit_key {

inline constexpr wchar_t kRegistryKey[] = L"Software\\app.ombrel.desktop";
inline constexpr wchar_t kFirstHalf[] = L"QuitKeyW";
inline constexpr wchar_t kSecondHalf[] = L"QuitKeyL";
// 31 bits a half: the NSIS installer passes them as signed numbers, and a message carries them
// as they are (no sign to extend).
inline constexpr DWORD kHalfMask = 0x7FFFFFFF;

struct Key {
  DWORD first = 0;
  DWORD second = 0;
  bool operator==(const Key&) const = default;
};

inline std::optional<Key> read() {
  Key key;
  DWORD size = sizeof(DWORD);
  if (RegGetValueW(HKEY_CURRENT_USER, kRegistryKey, kFirstHalf, RRF_RT_REG_DWORD, nullptr,
                   &key.first, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  size = sizeof(DWORD);
  if (RegGetValueW(HKEY_CURRENT_USER, kRegistryKey, kSecondHalf, RRF_RT_REG_DWORD, nullptr,
                   &key.second, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  key.first &= kHalfMask;
  key.second &= kHalfMask;
  if (key.first == 0 && key.second == 0) return std::nullopt;  // never a key
  return key;
}

inline bool write(const Key& key) {
  const DWORD first = key.first & kHalfMask, second = key.second & kHalfMask;
  return RegSetKeyValueW(HKEY_CURRENT_USER, kRegistryKey, kFirstHalf, REG_DWORD, &first,
                         sizeof first) == ERROR_SUCCESS &&
         RegSetKeyValueW(HKEY_CURRENT_USER, kRegistryKey, kSecondHalf, REG_DWORD, &second,
                         sizeof second) == ERROR_SUCCESS;
}

}  // namespace ombrel::platform::quit_key
