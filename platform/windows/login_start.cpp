// Start at login through the user's Run key: one REG_SZ value named after the program.
#include <windows.h>

#include "platform/files.h"
#include "platform/login_start.h"
#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RunValue : public LoginStart {
 public:
  explicit RunValue(std::string name) : name_(win::widen(name)) {}

  Form form() const override { return Form::RunValue; }

  std::expected<std::string, std::string> source() override { return executable_path(); }

  std::expected<std::optional<std::string>, std::string> read() override {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
    DWORD type = 0, size = 0;
    status = RegQueryValueExW(key, name_.c_str(), nullptr, &type, nullptr, &size);
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (status == ERROR_SUCCESS) {
      status = RegQueryValueExW(key, name_.c_str(), nullptr, &type,
                                reinterpret_cast<BYTE*>(data.data()), &size);
    }
    RegCloseKey(key);
    if (status == ERROR_FILE_NOT_FOUND) return std::optional<std::string>();
    if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
    // Another type under our name is not a command line the system would run as ours.
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::optional<std::string>(std::string());
    data.resize(size / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return std::optional<std::string>(win::narrow(data));
  }

  std::expected<void, std::string> write(const std::string& record) override {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
    const std::wstring data = win::widen(record);
    status =
        RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
    return {};
  }

  std::expected<void, std::string> remove() override {
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) return std::unexpected(win::error_text(status));
    status = RegDeleteValueW(key, name_.c_str());
    RegCloseKey(key);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      return std::unexpected(win::error_text(status));
    }
    return {};
  }

 private:
  std::wstring name_;
};

}  // namespace

std::unique_ptr<LoginStart> make_login_start(std::string name) {
  return std::make_unique<RunValue>(std::move(name));
}

}  // namespace ombrel::platform
