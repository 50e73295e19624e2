// The scheme's registration entries under HKEY_CURRENT_USER\Software\Classes.
#include <windows.h>

#include "platform/scheme_registrar.h"
#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

// The order of `registry` carries meaning: remove() takes the first entry's key as the root of the
// registration, and command() takes the last entry's key as the one that holds the command.
class RegistryRegistrar : public SchemeRegistrar {
 public:
  Form form() const override { return Form::Registry; }

  // Entries are written in order and the first failure ends the loop, leaving earlier ones in
  // place. Existing keys are opened and their values overwritten, so writing again is harmless.
  std::expected<void, std::string> write(const SchemeRegistration& r) override {
    for (const auto& value : r.registry) {
      HKEY key = nullptr;
      LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, win::widen(value.key).c_str(), 0, nullptr,
                                       0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
      if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
      const std::wstring data = win::widen(value.data);
      const std::wstring name = win::widen(value.name);
      // A null name sets the key's default value. The size is in bytes and includes the
      // terminator, so "ab" is stored as (2 + 1) * 2 = 6 bytes.
      status = RegSetValueExW(key, name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.c_str()),
                              static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
      RegCloseKey(key);
      if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
    }
    return {};
  }

  // Deletes the first entry's key with everything below it, so other entries go only if they lie
  // under that key. A key that does not exist is reported as an error.
  std::expected<void, std::string> remove(const SchemeRegistration& r) override {
    if (r.registry.empty()) return std::unexpected("nothing to remove");
    const LSTATUS status =
        RegDeleteTreeW(HKEY_CURRENT_USER, win::widen(r.registry.front().key).c_str());
    if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
    return {};
  }

  // An empty optional means that no command is registered, and an error means that the registry
  // could not be read.
  std::expected<std::optional<std::string>, std::string> command(
      const SchemeRegistration& r) override {
    if (r.registry.empty()) return std::unexpected("no command key");
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, win::widen(r.registry.back().key).c_str(), 0,
                                   KEY_READ, &key);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
    DWORD type = 0, size = 0;
    // The first query only asks for the size in bytes; the second fetches the data. A value that
    // grows in between makes the second one fail.
    status = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (status == ERROR_SUCCESS) {
      status = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                                &size);
    }
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
    // A value of another type counts as no command. REG_EXPAND_SZ text is returned with its
    // variables unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::optional<std::string>();
    // The registry does not guarantee a terminator, so whatever is there is trimmed. A stored "ab"
    // of 6 bytes gives a buffer of 4, is cut to 3 characters and ends as 2.
    data.resize(size / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return std::optional<std::string>(win::narrow(data));
  }
};

}  // namespace

std::unique_ptr<SchemeRegistrar> make_scheme_registrar() {
  return std::make_unique<RegistryRegistrar>();
}

}  // namespace ombrel::platform
