// The scheme's registration entries against Wine's registry.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/scheme_registrar.h"
#include "services/deep_link/deep_link.h"

namespace ombrel::platform {
namespace {

// Takes one scheme registration through writing, reading back and removal in the current user's
// registry, comparing what the registrar reports with the raw values that read_value fetches. The
// steps depend on their order: the command must be absent before the write, the key must be gone
// after the removal, and the last removal needs it to be missing. read_value answers nullopt for a
// missing key, a missing value or one that is not a string, and a null name reads the key's
// default value.
std::optional<std::wstring> read_value(const wchar_t* key, const wchar_t* name) {
  wchar_t data[512];
  DWORD size = sizeof data, type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, &type, data, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

TEST(WindowsSchemeRegistrar, RegisterIsRegisteredUnregister) {
  auto registrar = make_scheme_registrar();
  ASSERT_EQ(registrar->form(), SchemeRegistrar::Form::Registry);
  const auto r = services::deep_link::registration("ombrel-wine-test", "C:\\Apps\\Ombrel.exe",
                                                   SchemeRegistrar::Form::Registry);
  // Clears what an interrupted run may have left. With nothing to remove the call fails, so its
  // result is not counted.
  ASSERT_TRUE(registrar->remove(r) || true);
  EXPECT_EQ(registrar->command(r).value(), std::nullopt);  // no command key: not registered

  ASSERT_TRUE(registrar->write(r));
  EXPECT_EQ(registrar->command(r).value(), r.command);
  const wchar_t* key = L"Software\\Classes\\ombrel-wine-test";
  EXPECT_EQ(read_value(key, nullptr), L"URL:app.ombrel.desktop protocol");
  EXPECT_EQ(read_value(key, L"URL Protocol"), L"");
  EXPECT_EQ(read_value(L"Software\\Classes\\ombrel-wine-test\\DefaultIcon", nullptr),
            L"C:\\Apps\\Ombrel.exe,0");
  EXPECT_EQ(read_value(L"Software\\Classes\\ombrel-wine-test\\shell\\open\\command", nullptr),
            L"\"C:\\Apps\\Ombrel.exe\" \"%1\"");

  // Another program's command is not ours.
  const auto other = services::deep_link::registration("ombrel-wine-test", "C:\\Other.exe",
                                                       SchemeRegistrar::Form::Registry);
  EXPECT_NE(registrar->command(other).value(), other.command);

  ASSERT_TRUE(registrar->remove(r));
  HKEY gone = nullptr;
  // The key itself must be gone, not just its values. A failed open yields no handle to close.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registrar->command(r).value(), std::nullopt);
  // Removing what is not there is the system's error.
  auto again = registrar->remove(r);
  ASSERT_FALSE(again);
  // The message carries the system's code in hexadecimal; 2 is ERROR_FILE_NOT_FOUND.
  EXPECT_NE(again.error().find("(0x00000002)"), std::string::npos) << again.error();
}

}  // namespace
}  // namespace ombrel::platform
