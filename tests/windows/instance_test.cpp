// The Windows instance guard with real processes: this binary starts itself again as the
// second instance ("--second ..."), which hands over and ends.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/instance_guard.h"
#include "services/single_instance/handoff.h"

namespace ombrel::platform {

inline constexpr char kId[] = "test.ombrel.wine";

namespace {

using services::single_instance::HandoffPayload;
using Role = InstanceGuard::Role;

// Dispatches messages until `done` or ten seconds pass.
template <class F>
void pump(F done, HANDLE also = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) {
    MsgWaitForMultipleObjects(also ? 1 : 0, also ? &also : nullptr, FALSE, 50, QS_ALLINPUT);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

// Starts this program with `args`; its process handle.
HANDLE start_second(const std::wstring& args) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(exe) + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return nullptr;
  }
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

DWORD wait_exit(HANDLE process) {
  WaitForSingleObject(process, 10000);
  DWORD code = 99;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return code;
}

TEST(WindowsInstanceGuard, ASecondProcessHandsOverItsDirectoryAndArguments) {
  auto guard = make_instance_guard(kId);
  std::vector<std::string> got;
  ASSERT_EQ(guard->acquire([&](std::string_view p) { got.emplace_back(p); }), Role::First);

  // The hidden window as peers of every version look for it.
  HWND window = FindWindowW(L"test.ombrel.wine-sic", L"test.ombrel.wine-siw");
  ASSERT_NE(window, nullptr);
  // The system adds WS_CLIPSIBLINGS to every top-level window.
  EXPECT_EQ(GetWindowLongPtrW(window, GWL_STYLE) & ~LONG_PTR{WS_CLIPSIBLINGS},
            WS_POPUP | WS_VISIBLE);
  const LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
  for (LONG_PTR bit : {LONG_PTR{WS_EX_NOACTIVATE}, LONG_PTR{WS_EX_LAYERED},
                       LONG_PTR{WS_EX_TOOLWINDOW}, LONG_PTR{WS_EX_TRANSPARENT}}) {
    EXPECT_TRUE(ex & bit) << bit;
  }

  HANDLE second = start_second(L"--second ombrel://chat/42");
  ASSERT_NE(second, nullptr);
  pump([&] { return !got.empty(); }, second);
  EXPECT_EQ(wait_exit(second), 0u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].back(), '\0');  // the NUL travels with it
  const auto p = HandoffPayload::decode(got[0]);
  EXPECT_EQ(p.working_directory, working_directory());
  ASSERT_EQ(p.arguments.size(), 3u);
  EXPECT_EQ(p.arguments[0], executable_path().value());
  EXPECT_EQ(p.arguments[1], "--second");
  EXPECT_EQ(p.arguments[2], "ombrel://chat/42");

  // Another number in the data field is not ours.
  COPYDATASTRUCT foreign{1543, 3, const_cast<char*>("x|y")};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&foreign)), 1);
  COPYDATASTRUCT ours{1542, 4, const_cast<char*>("a|b")};
  EXPECT_EQ(SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&ours)), 1);
  EXPECT_EQ(got.size(), 2u);

  // Released: the window is gone and the next start is a first one.
  guard->release();
  EXPECT_EQ(FindWindowW(L"test.ombrel.wine-sic", L"test.ombrel.wine-siw"), nullptr);
  auto next = make_instance_guard(kId);
  EXPECT_EQ(next->acquire({}), Role::First);
}

TEST(WindowsInstanceGuard, AMutexWithoutAWindowRunsOnUnguarded) {
  HANDLE held = CreateMutexW(nullptr, TRUE, L"test.ombrel.wine2-sim");
  ASSERT_NE(held, nullptr);
  auto guard = make_instance_guard("test.ombrel.wine2");
  EXPECT_EQ(guard->acquire({}), Role::Unguarded);
  EXPECT_EQ(FindWindowW(L"test.ombrel.wine2-sic", L"test.ombrel.wine2-siw"), nullptr);
  EXPECT_FALSE(guard->hand_over("x"));
  CloseHandle(held);
}

// A first instance whose thread stopped taking messages: the next start neither hangs nor hands
// over into the void (the old handoff waited forever); it runs on unguarded.
TEST(WindowsInstanceGuard, AHungFirstInstanceIsNotWaitedFor) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread hung([&] {
    auto first = make_instance_guard("test.ombrel.wine3");
    if (first->acquire({}) != Role::First) return;
    SetEvent(ready);
    WaitForSingleObject(release, 60000);  // no message is dispatched meanwhile
  });
  ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
  ASSERT_NE(FindWindowW(L"test.ombrel.wine3-sic", L"test.ombrel.wine3-siw"), nullptr);

  auto second = make_instance_guard("test.ombrel.wine3");
  EXPECT_EQ(second->acquire({}), Role::Unguarded);
  EXPECT_FALSE(second->hand_over("x"));

  SetEvent(release);
  hung.join();
  CloseHandle(ready);
  CloseHandle(release);
}

}  // namespace
}  // namespace ombrel::platform

int main(int argc, char** argv) {
  using namespace ombrel;
  if (argc >= 2 && std::string(argv[1]) == "--second") {
    auto guard = platform::make_instance_guard(ombrel::platform::kId);
    if (guard->acquire({}) != platform::InstanceGuard::Role::Second) return 10;
    const services::single_instance::HandoffPayload p{platform::working_directory(),
                                                      platform::process_arguments()};
    return guard->hand_over(p.encode()) ? 0 : 11;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
