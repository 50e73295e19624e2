// Start at login against Wine's registry: the Run value, and the page's commands over it.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fake/desktop.h"
#include "platform/files.h"
#include "platform/login_start.h"
#include "platform/windows/wide.h"
#include "services/login_start/login_start.h"

namespace ombrel::platform {
namespace {

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// SetUp and TearDown delete whatever stands under this name, so it must stay one that no installed
// program starts by.
constexpr char kName[] = "app.ombrel.desktop-wine-test";

// Reads the registry directly, so that the store's writes are not checked by its own read. A
// missing value, one that is not REG_SZ and one too long for the buffer all give nullopt.
// RegGetValueW ends the string with a null, which the last line relies on.
std::optional<std::wstring> run_value() {
  wchar_t data[1024];
  DWORD size = sizeof data, type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kRun, win::widen(kName).c_str(), RRF_RT_REG_SZ, &type, data,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

struct RunValueFixture : ::testing::Test {
  // A value left by a run that was cut short would spoil the first read, so the test stops here if
  // it cannot be cleared.
  void SetUp() override { ASSERT_TRUE(store->remove()); }
  void TearDown() override { (void)store->remove(); }
  std::unique_ptr<LoginStart> store = make_login_start(kName);
};

TEST_F(RunValueFixture, TheValueIsWrittenReadAndRemoved) {
  EXPECT_EQ(store->form(), LoginStart::Form::RunValue);
  auto none = store->read();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  auto exe = store->source();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(*exe, executable_path().value());
  // A path beyond the system's code page reads back the same.
  const std::string command =
      "\"C:\\Users\\김민지\\AppData\\Local\\Ombrel\\ombrel.exe\" --at-login";
  ASSERT_TRUE(store->write(command));
  EXPECT_EQ(run_value(), win::widen(command));
  auto back = store->read();
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, command);
  ASSERT_TRUE(store->remove());
  EXPECT_FALSE(run_value());
  EXPECT_TRUE(store->remove());  // none: no error
}

TEST_F(RunValueFixture, TheCommandsOverTheRunKey) {
  fake::FakeEventLoop loop;
  // The commands get a second LoginStart under the same name. It and the fixture's store meet only
  // in the registry, which is why a later store->write() changes what is_enabled answers.
  auto table = services::login_start::commands(
      {.store = std::shared_ptr<LoginStart>(make_login_start(kName)), .loop = &loop});
  // The reply comes through a callback, so the loop is settled before it is looked at. A command
  // that never answers gives "no reply", which fails the comparison instead of reading an empty
  // optional.
  auto call = [&](const std::string& command, runtime::Json payload) {
    std::optional<runtime::CommandReply> reply;
    runtime::CommandCall c;
    c.payload = std::move(payload);
    table.at(command)(c, [&reply](runtime::CommandReply r) { reply = std::move(r); });
    loop.settle();
    return reply ? std::get<std::string>(reply->body) : std::string("no reply");
  };
  EXPECT_EQ(call("is_enabled", runtime::Json::object()), "false");
  EXPECT_EQ(call("set_enabled", {{"enabled", true}}), "null");
  EXPECT_EQ(run_value(), L"\"" + win::widen(executable_path().value()) + L"\" --at-login");
  EXPECT_EQ(call("is_enabled", runtime::Json::object()), "true");
  // Left by another copy of the program, or not a command line at all: not ours.
  ASSERT_TRUE(store->write("\"C:\\Old\\ombrel.exe\" --at-login"));
  EXPECT_EQ(call("is_enabled", runtime::Json::object()), "false");
  HKEY key = nullptr;
  // The store writes text only, so the value of another type is planted through the API; it
  // replaces the string under the same name.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const DWORD number = 1;
  RegSetValueExW(key, win::widen(kName).c_str(), 0, REG_DWORD,
                 reinterpret_cast<const BYTE*>(&number), sizeof number);
  RegCloseKey(key);
  EXPECT_EQ(call("is_enabled", runtime::Json::object()), "false");
  EXPECT_EQ(call("set_enabled", {{"enabled", false}}), "null");
  EXPECT_FALSE(run_value());
  EXPECT_EQ(call("is_enabled", runtime::Json::object()), "false");
}

}  // namespace
}  // namespace ombrel::platform
