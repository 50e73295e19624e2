// ombrel.exe with its real WebView2 host, run under Wine against the runtime double (a stand-in
// WebView2Loader.dll beside the copied program): the page's events go in through the double's
// window, and what the host did comes back in the double's record.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/build_settings.h"
#include "platform/windows/desktop.h"
#include "tests/windows/wine_helpers.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ombrel::wine_test::wait_for;
using ombrel::wine_test::window_of;
using ombrel::wine_test::windows_path;

// Every text shown in a dialog's controls, as UTF-8.
std::string dialog_text(HWND dialog) {
  std::string all;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM param) -> BOOL {
        wchar_t text[512];
        const int n = GetWindowTextW(child, text, 512);
        char utf8[2048];
        const int m = WideCharToMultiByte(CP_UTF8, 0, text, n, utf8, sizeof utf8, nullptr, nullptr);
        reinterpret_cast<std::string*>(param)->append(utf8, m > 0 ? m : 0);
        reinterpret_cast<std::string*>(param)->push_back('\n');
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// The process's dialogs on screen.
std::vector<HWND> dialogs_of(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{pid, {}};
  EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        wchar_t name[16];
        if (owner == s->pid && IsWindowVisible(hwnd) && GetClassNameW(hwnd, name, 16) &&
            wcscmp(name, L"#32770") == 0)
          s->found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A task dialog's button, pressed as a user would.
constexpr UINT kClickButton = WM_USER + 102;  // TDM_CLICK_BUTTON

const std::string kApp = std::string("https://") + ombrel::settings::kWebAppHost;

class WebView2Host : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = fs::path(temp) / ("ombrel-wv2-" + std::to_string(GetCurrentProcessId()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The program loads the loader beside itself: both go into a folder of their own. It is
    // ombrel.exe with the fatal box written to a file rather than waiting for a user.
    fs::copy_file(fs::path(windows_path(OMBREL_EXE)), dir_ / "ombrel.exe");
    fs::copy_file(fs::path(windows_path(OMBREL_RUNTIME_DOUBLE)), dir_ / "WebView2Loader.dll");
  }
  void TearDown() override {
    if (started_) {
      if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(info_.hProcess, 99);
      CloseHandle(info_.hProcess);
      CloseHandle(info_.hThread);
    }
    for (const wchar_t* name :
         {L"OMBREL_RUNTIME_DOUBLE_OLD", L"OMBREL_RUNTIME_DOUBLE_FAIL_SCRIPTS",
          L"OMBREL_RUNTIME_DOUBLE_FAIL_LOADS", L"OMBREL_RUNTIME_DOUBLE_STALL",
          L"OMBREL_TEST_FATAL_BOX", L"OMBREL_TEST_QUICK_RECOVERY", L"OMBREL_TEST_TOAST_LOG"})
      SetEnvironmentVariableW(name, nullptr);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void start(const std::wstring& args = L"") {
    SetEnvironmentVariableW(L"OMBREL_RUNTIME_DOUBLE_RECORD",
                            (dir_ / "record.txt").wstring().c_str());
    SetEnvironmentVariableW(L"OMBREL_TEST_FATAL_BOX", (dir_ / "fatal-box.txt").wstring().c_str());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileW((dir_ / "stderr.txt").wstring().c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = err;
    std::wstring command = L"\"" + (dir_ / "ombrel.exe").wstring() + L"\"" + args;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              dir_.wstring().c_str(), &si, &info_);
    CloseHandle(err);
    ASSERT_TRUE(started_);
  }

  // Started, and the web app's page loaded into the web view.
  // `argument`: the program's one argument (a link), or none.
  void start_app(const std::string& argument = {}) {
    start(argument.empty() ? std::wstring()
                           : L" \"" + std::wstring(argument.begin(), argument.end()) + L"\"");
    ASSERT_TRUE(wait_for([&] { return logged("navigated by program " + kApp + "/chats"); }))
        << record() << read("stderr.txt");
  }

  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string record() const { return read("record.txt"); }
  bool logged(const std::string& line) const { return record().find(line) != std::string::npos; }
  int count(const std::string& line) const {
    const std::string all = record();
    int n = 0;
    for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }
  // The line that follows the last one recorded so far, once it arrives.
  bool next_logged(const std::string& line, std::size_t since) const {
    return record().find(line, since) != std::string::npos;
  }

  void event(const std::string& text) const {
    HWND events = window_of(info_.dwProcessId, L"ombrel-runtime-double");
    ASSERT_TRUE(events);
    COPYDATASTRUCT data{0, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
    SendMessageW(events, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }
  // Sends `text` and waits until `expected` is recorded after it.
  ::testing::AssertionResult exchange(const std::string& text, const std::string& expected) const {
    const std::size_t since = record().size();
    event(text);
    if (wait_for([&] { return next_logged(expected, since); }))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "after " << text << "\nno " << expected << " in\n"
                                         << record().substr(since);
  }

  HWND main_window() const { return window_of(info_.dwProcessId, ombrel::platform::kWindowClass); }

  // The one dialog on screen, once it shows `text` (its window can be seen before its
  // controls hold their texts).
  HWND dialog_saying(const std::string& text) const {
    HWND dialog = nullptr;
    wait_for([&] {
      const auto all = dialogs_of(info_.dwProcessId);
      dialog =
          all.size() == 1 && dialog_text(all[0]).find(text) != std::string::npos ? all[0] : nullptr;
      return dialog != nullptr;
    });
    return dialog;
  }
  bool no_dialog() const {
    return wait_for([&] { return dialogs_of(info_.dwProcessId).empty(); });
  }

  std::optional<DWORD> exit_code() const {
    if (WaitForSingleObject(info_.hProcess, 20000) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

  // The page's own quit call: the program ends through its usual exit.
  void quit() {
    event(R"(message )" + kApp +
          "/chats\n"
          R"({"cmd":"app_quit","callback":91,"error":92,"payload":{},"options":{},"key":"@KEY@"})");
    EXPECT_EQ(exit_code(), 0u) << record();
    // Everything the host took from the runtime it gave back, and it holds none of its handlers.
    EXPECT_TRUE(logged("at exit: 0 objects alive, 0 handlers held"))
        << record() << read("stderr.txt");
  }

  // A later start of the program with `argument`, as the system makes for a link; its exit code.
  std::optional<DWORD> start_again(const std::string& argument) const {
    std::wstring command = L"\"" + (dir_ / "ombrel.exe").wstring() + L"\" \"" +
                           std::wstring(argument.begin(), argument.end()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION second{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir_.wstring().c_str(), &si, &second)) {
      return std::nullopt;
    }
    std::optional<DWORD> code;
    if (WaitForSingleObject(second.hProcess, 20000) == WAIT_OBJECT_0) {
      DWORD c = 0;
      GetExitCodeProcess(second.hProcess, &c);
      code = c;
    }
    CloseHandle(second.hProcess);
    CloseHandle(second.hThread);
    return code;
  }

  fs::path dir_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

TEST_F(WebView2Host, BothTransportsFromEveryRequestSource) {
  start_app();
  // The scripts are in place before the first load, the filters see every source kind.
  const std::string start = record();
  EXPECT_LT(start.find("script added"), start.find("navigated by program")) << start;
  EXPECT_TRUE(logged("filter http://ipc.localhost/* all sources")) << start;
  EXPECT_TRUE(logged("filter https://canopy.localhost/* all sources")) << start;
  EXPECT_TRUE(logged("web messages 1"));

  // Transport 2: the page's message, answered by a script run in it.
  EXPECT_TRUE(exchange("message " + kApp +
                           "/chats\n"
                           R"({"cmd":"session_clear","callback":11,"error":12,"payload":{},)"
                           R"("options":{},"key":"@KEY@"})",
                       "settle(11, null)"));

  // Transport 1 from the page, a frame's document and a service worker alike.
  const std::string call =
      " POST http://ipc.localhost/session_get\nContent-Type: application/json\n"
      "Ombrel-Resolve: 21\nOmbrel-Reject: 22\nOmbrel-Key: @KEY@\nOrigin: " +
      kApp + "\n\n{}";
  for (const char* kind : {"document", "service_worker", "shared_worker"}) {
    EXPECT_TRUE(exchange(std::string("request ") + kind + call,
                         std::string("response ") + kind + " http://ipc.localhost/session_get 200"))
        << kind;
  }

  // No content stream: a request without a body, answered as one, on both origins.
  EXPECT_TRUE(exchange("request document GET https://canopy.localhost/\n",
                       "response document https://canopy.localhost/ 200"));
  EXPECT_TRUE(
      exchange("request document POST http://ipc.localhost/session_get\n"
               "Ombrel-Resolve: 31\nOmbrel-Reject: 32\nOmbrel-Key: @KEY@\nOrigin: " +
                   kApp,
               "response document http://ipc.localhost/session_get 200"));

  // Not a shell address: the web view goes on by itself.
  EXPECT_TRUE(exchange("request document GET https://example.com/x\n\n",
                       "request document https://example.com/x went to the network"));
  quit();
}

TEST_F(WebView2Host, NavigationsPopupsAndPermissions) {
  start_app();
  EXPECT_TRUE(exchange("navigate https://attacker.example/login",
                       "navigation by page https://attacker.example/login cancelled"));
  EXPECT_TRUE(
      exchange("navigate " + kApp + "/settings", "navigated by page " + kApp + "/settings"));

  // A popup never opens a window: an app address replaces the page, a clicked foreign one
  // goes to the system (not the window), one the page opened by itself goes nowhere.
  EXPECT_TRUE(exchange("popup " + kApp + "/chats/7 user", "popup " + kApp + "/chats/7 handled"));
  // The load follows the handled event: wait for it.
  EXPECT_TRUE(wait_for([&] { return logged("navigated by program " + kApp + "/chats/7"); }));
  for (const char* how : {"user", "script"}) {
    const std::size_t since = record().size();
    EXPECT_TRUE(exchange(std::string("popup https://attacker.example/ ") + how,
                         "popup https://attacker.example/ handled"));
    EXPECT_FALSE(next_logged("navigated by program https://attacker.example/", since));
  }
  EXPECT_FALSE(logged("opened a window"));

  // A foreign frame's camera is denied without a question; what the window does not offer too.
  EXPECT_TRUE(exchange("permission camera https://frame.example/",
                       "permission camera https://frame.example/ deny for this run"));
  EXPECT_TRUE(exchange("permission notifications " + kApp + "/",
                       "permission notifications " + kApp + "/ deny"));
  EXPECT_FALSE(window_of(info_.dwProcessId, L"#32770"));

  // The web app's own request is asked, modal to the window, and the answer holds.
  event("permission camera " + kApp + "/");
  HWND dialog = dialog_saying("에서 카메라를 사용하려고 합니다.");
  ASSERT_TRUE(dialog) << record();
  EXPECT_FALSE(logged("permission camera " + kApp + "/ "));  // waiting for the answer
  constexpr WPARAM kAllow = 100;
  PostMessageW(dialog, kClickButton, kAllow, 0);
  EXPECT_TRUE(wait_for([&] {
    return logged("permission camera " + kApp + "/ allow for this run");
  })) << record();
  EXPECT_TRUE(exchange("permission camera " + kApp + "/", "permission camera " + kApp + "/ allow"));
  EXPECT_EQ(count("permission camera " + kApp + "/ allow"), 2);
  quit();
}

TEST_F(WebView2Host, VisibilityAndProcessFailures) {
  start_app();
  ASSERT_TRUE(main_window());
  // The page learns when it cannot be seen, however the window went.
  const std::vector<std::pair<std::string, std::string>> steps = {{"hide", "visible 0"},
                                                                  {"show", "visible 1"},
                                                                  {"minimize", "visible 0"},
                                                                  {"restore", "visible 1"}};
  for (const auto& [how, seen] : steps) EXPECT_TRUE(exchange("window " + how, seen)) << how;
  // Hidden, the web app's own request is denied without a question.
  EXPECT_TRUE(exchange("window hide", "visible 0"));
  EXPECT_TRUE(
      exchange("permission microphone " + kApp + "/", "permission microphone " + kApp + "/ deny"));
  EXPECT_TRUE(exchange("window show", "visible 1"));

  // A dead page process: the web app is loaded again in the same web view.
  EXPECT_TRUE(exchange("fail render", "navigated by program " + kApp + "/chats"));
  EXPECT_EQ(count("controller made"), 1);

  // A dead browser process: a new web view in the same window, set up as the first, the app
  // loaded into it, and the page's calls work again.
  HWND window = main_window();
  EXPECT_TRUE(exchange("fail browser", "controller made 2"));
  EXPECT_TRUE(wait_for([&] { return count("navigated by program " + kApp + "/chats") == 3; }))
      << record();
  const std::string after = record().substr(record().find("process failed browser"));
  EXPECT_NE(after.find("controller closed"), std::string::npos) << after;
  EXPECT_NE(after.find("script added"), std::string::npos) << after;
  EXPECT_NE(after.find("filter http://ipc.localhost/* all sources"), std::string::npos) << after;
  EXPECT_EQ(main_window(), window);
  EXPECT_TRUE(exchange("message " + kApp +
                           "/chats\n"
                           R"({"cmd":"session_clear","callback":11,"error":12,"payload":{},)"
                           R"("options":{},"key":"@KEY@"})",
                       "settle(11, null)"));
  quit();
}

// A start at login: the web view is made and the web app loads in a hidden window, the web view
// told it is not seen; the page turns start at login on and off; the tray's "show" opens it.
TEST_F(WebView2Host, AStartAtLoginLoadsTheAppHiddenUntilTheTrayOpensIt) {
  start(L" --at-login");
  ASSERT_TRUE(wait_for([&] { return logged("navigated by program " + kApp + "/chats"); }))
      << record() << read("stderr.txt");
  HWND window = main_window();
  ASSERT_TRUE(window);
  EXPECT_FALSE(IsWindowVisible(window));
  EXPECT_FALSE(logged("visible 1")) << record();
  const std::string page = "message " + kApp + "/chats\n";
  auto call = [&](const std::string& cmd, int id, const std::string& payload) {
    return page + R"({"cmd":")" + cmd + R"(","callback":)" + std::to_string(id) + R"(,"error":)" +
           std::to_string(id + 1) + R"(,"payload":)" + payload + R"(,"options":{},"key":"@KEY@"})";
  };
  EXPECT_TRUE(exchange(call("plugin:login-start|set_enabled", 21, R"({"enabled":true})"),
                       "settle(21, null)"));
  EXPECT_TRUE(exchange(call("plugin:login-start|is_enabled", 23, "{}"), "settle(23, true)"));
  EXPECT_TRUE(exchange(call("plugin:login-start|set_enabled", 25, R"({"enabled":false})"),
                       "settle(25, null)"));
  EXPECT_TRUE(exchange(call("plugin:login-start|is_enabled", 27, "{}"), "settle(27, false)"));
  EXPECT_FALSE(IsWindowVisible(window));
  HWND tray = window_of(info_.dwProcessId, ombrel::platform::kTrayClass);
  ASSERT_TRUE(tray);
  const std::size_t since = record().size();
  SendMessageW(tray, WM_COMMAND, MAKEWPARAM(1, 0), 2);  // the setup icon's "show"
  EXPECT_TRUE(wait_for([&] { return next_logged("visible 1", since); })) << record();
  EXPECT_TRUE(IsWindowVisible(window));
  quit();
}

TEST_F(WebView2Host, CameraAndMicrophoneTogetherAreOneQuestion) {
  start_app();
  // One call for both raises an event for each.
  event("permission camera " + kApp + "/");
  event("permission microphone " + kApp + "/");
  HWND dialog = dialog_saying("에서 카메라 및 마이크를 사용하려고 합니다.");
  ASSERT_TRUE(dialog) << record();
  const std::string text = dialog_text(dialog);
  EXPECT_NE(text.find("허용"), std::string::npos) << text;
  EXPECT_NE(text.find("거부"), std::string::npos) << text;
  PostMessageW(dialog, kClickButton, 100, 0);
  EXPECT_TRUE(wait_for([&] {
    return logged("permission camera " + kApp + "/ allow for this run") &&
           logged("permission microphone " + kApp + "/ allow for this run");
  })) << record();
  EXPECT_TRUE(no_dialog());

  // A foreign frame's request arriving beside the page's is refused apart, without taking the
  // page's with it.
  event("permission geolocation https://frame.example/");
  event("permission geolocation " + kApp + "/");
  dialog = dialog_saying("에서 위치 정보를 사용하려고 합니다.");
  ASSERT_TRUE(dialog) << record();
  EXPECT_TRUE(logged("permission geolocation https://frame.example/ deny"));
  PostMessageW(dialog, kClickButton, 100, 0);
  EXPECT_TRUE(wait_for([&] { return logged("permission geolocation " + kApp + "/ allow"); }))
      << record();
  quit();
}

TEST_F(WebView2Host, AStuckPageIsAskedAboutOncePerEpisode) {
  start_app();
  const std::string app_load = "navigated by program " + kApp + "/chats";
  event("fail unresponsive");
  HWND dialog = dialog_saying("페이지가 응답하지 않습니다");
  ASSERT_TRUE(dialog) << record();
  const std::string text = dialog_text(dialog);
  EXPECT_NE(text.find("기다리기"), std::string::npos) << text;
  EXPECT_NE(text.find("다시 불러오기"), std::string::npos) << text;
  // Said again while the question is up: still one question, and nothing reloaded.
  event("fail unresponsive");
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(dialogs_of(info_.dwProcessId).size(), 1u);
  // Wait: the page is left alone for the rest of the episode, however often it is said.
  PostMessageW(dialog, kClickButton, 200, 0);
  EXPECT_TRUE(no_dialog());
  event("fail unresponsive");
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(dialogs_of(info_.dwProcessId).empty());
  EXPECT_EQ(count(app_load), 1) << record();

  // The page answers: the next stall asks again, and a question the page outlives goes.
  EXPECT_TRUE(exchange("respond", "page answers"));
  event("fail unresponsive");
  ASSERT_TRUE(dialog_saying("페이지가 응답하지 않습니다")) << record();
  EXPECT_TRUE(exchange("respond", "page answers"));
  EXPECT_TRUE(no_dialog());
  EXPECT_EQ(count(app_load), 1) << record();

  // Reload: the web app is loaded afresh.
  event("fail unresponsive");
  dialog = dialog_saying("페이지가 응답하지 않습니다");
  ASSERT_TRUE(dialog) << record();
  PostMessageW(dialog, kClickButton, 201, 0);
  EXPECT_TRUE(wait_for([&] { return count(app_load) == 2; })) << record();
  EXPECT_TRUE(exchange("respond", "page answers"));

  // The window in the tray: nobody is asked; in sight again, the next stall asks.
  EXPECT_TRUE(exchange("window hide", "visible 0"));
  event("fail unresponsive");
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(dialogs_of(info_.dwProcessId).empty());
  EXPECT_TRUE(exchange("window show", "visible 1"));
  event("fail unresponsive");
  dialog = dialog_saying("페이지가 응답하지 않습니다");
  ASSERT_TRUE(dialog) << record();
  PostMessageW(dialog, kClickButton, 200, 0);
  EXPECT_TRUE(no_dialog());
  EXPECT_TRUE(exchange("respond", "page answers"));
  EXPECT_EQ(count(app_load), 2) << record();
  quit();
}

TEST_F(WebView2Host, ADeadBrowserIsMadeAgainWithBackOffThenTheUserIsTold) {
  // Waits of 0.1, 0.2 and 0.3 s.
  SetEnvironmentVariableW(L"OMBREL_TEST_QUICK_RECOVERY", L"1");
  start_app();
  const std::string app_load = "navigated by program " + kApp + "/chats";
  const auto died = std::chrono::steady_clock::now();
  EXPECT_TRUE(exchange("fail browser", "controller made 2"));
  EXPECT_GE(std::chrono::steady_clock::now() - died, 100ms);
  EXPECT_TRUE(wait_for([&] { return count(app_load) == 2; })) << record();

  // It dies again and cannot be made: two more tries, then a message, not a blank window.
  EXPECT_TRUE(exchange("break", "runtime break"));
  event("fail browser");
  HWND dialog = dialog_saying("Ombrel 화면을 다시 열 수 없습니다.");
  ASSERT_TRUE(dialog) << record();
  EXPECT_EQ(count("controller refused"), 2) << record();
  const std::string text = dialog_text(dialog);
  EXPECT_NE(text.find("다시 시도"), std::string::npos) << text;
  EXPECT_NE(text.find("끝내기"), std::string::npos) << text;
  // Nothing more is tried while the user has not answered.
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(count("controller refused"), 2) << record();

  // Try again: a web view made as the first, the app loaded, the page's calls answered.
  EXPECT_TRUE(exchange("mend", "runtime mend"));
  PostMessageW(dialog, kClickButton, 300, 0);
  EXPECT_TRUE(wait_for([&] { return count(app_load) == 3; })) << record();
  EXPECT_TRUE(logged("controller made 3"));
  EXPECT_TRUE(exchange("message " + kApp +
                           "/chats\n"
                           R"({"cmd":"session_clear","callback":11,"error":12,"payload":{},)"
                           R"("options":{},"key":"@KEY@"})",
                       "settle(11, null)"));
  quit();
}

TEST_F(WebView2Host, ARuntimeThatNeverMakesTheWebViewFailsTheStartInTime) {
  SetEnvironmentVariableW(L"OMBREL_RUNTIME_DOUBLE_STALL", L"1");
  SetEnvironmentVariableW(L"OMBREL_TEST_QUICK_RECOVERY", L"1");  // 3 s to make it
  start();
  EXPECT_EQ(exit_code(), 1u) << record();
  const std::string err = read("stderr.txt");
  EXPECT_NE(err.find("the web view was not ready within 3 seconds"), std::string::npos) << err;
  const std::string box = read("fatal-box.txt");
  EXPECT_NE(box.find("the web view was not ready within 3 seconds"), std::string::npos) << box;
}

// The inspector (developer tools) is a test build's only: a release's web view has it off.
TEST_F(WebView2Host, DevToolsOnlyInTestBuilds) {
  start_app();
  EXPECT_TRUE(logged(std::string("devtools ") + (ombrel::settings::kTestBuild ? "1" : "0")))
      << record();
  EXPECT_FALSE(logged(std::string("devtools ") + (ombrel::settings::kTestBuild ? "0" : "1")));
  quit();
}

TEST_F(WebView2Host, MovesReachTheWebView) {
  start_app();
  // A move reaches the web view (its pop-ups and input method follow).
  EXPECT_TRUE(exchange("window move", "parent moved"));
  quit();
}

// Web error statuses as the runtime numbers them.
constexpr int kCannotConnect = 12, kHostNameNotResolved = 13, kCertificateIsInvalid = 5;

TEST_F(WebView2Host, AnUnreachableAppGetsTheOfflinePageAndRetriesLoadIt) {
  for (const int status : {kCannotConnect, kHostNameNotResolved}) {
    SCOPED_TRACE(status);
    // The start and the first retry (2 s later) fail; the next one (4 s on) loads the app.
    SetEnvironmentVariableW(L"OMBREL_RUNTIME_DOUBLE_FAIL_LOADS",
                            (L"2 " + std::to_wstring(status)).c_str());
    const std::string failed =
        "navigation by program " + kApp + "/chats failed " + std::to_string(status);
    start();
    ASSERT_TRUE(wait_for([&] { return logged(failed); })) << record() << read("stderr.txt");
    EXPECT_TRUE(wait_for([&] { return logged("navigated to text linking to " + kApp + "/chats"); }))
        << record();
    EXPECT_TRUE(wait_for([&] { return count(failed) == 2; })) << record();
    EXPECT_TRUE(wait_for([&] { return logged("navigated by program " + kApp + "/chats"); }, 15s))
        << record();
    EXPECT_EQ(count("navigated to text"), 2) << record();
    // Loaded: no more retries.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(count("navigated by program " + kApp + "/chats"), 1) << record();
    quit();
    TearDown();
    SetUp();
  }
}

TEST_F(WebView2Host, ACertificateFailureKeepsTheRuntimesErrorPage) {
  SetEnvironmentVariableW(L"OMBREL_RUNTIME_DOUBLE_FAIL_LOADS",
                          (L"1 " + std::to_wstring(kCertificateIsInvalid)).c_str());
  start();
  const std::string failed =
      "navigation by program " + kApp + "/chats failed " + std::to_string(kCertificateIsInvalid);
  ASSERT_TRUE(wait_for([&] { return logged(failed); })) << record() << read("stderr.txt");
  // Past the first retry's time: nothing put in its place, nothing tried again.
  std::this_thread::sleep_for(4s);
  EXPECT_FALSE(logged("navigated to text")) << record();
  EXPECT_EQ(count("navigation by program " + kApp + "/chats"), 1) << record();
  EXPECT_FALSE(logged("navigated by program " + kApp + "/chats")) << record();
  quit();
}

TEST_F(WebView2Host, OlderRuntimeFiltersDocumentsOnly) {
  SetEnvironmentVariableW(L"OMBREL_RUNTIME_DOUBLE_OLD", L"1");
  start_app();
  EXPECT_TRUE(logged("filter http://ipc.localhost/* documents")) << record();
  EXPECT_TRUE(exchange("request document GET https://canopy.localhost/\n\n",
                       "response document https://canopy.localhost/ 200"));
  quit();
}

// A click on a toast reaches a running program as a start with the toast's launch link (the
// toast's in-process Activated event needs a toast service, which Wine lacks: its double is in
// windows_notifier). The window comes up and the page that made the notification hears the
// click on its own channel; a link naming a notification we do not know leads nowhere and is
// no deep link for the page either.
TEST_F(WebView2Host, AToastsLinkLeadsBackToThePageThatMadeIt) {
  SetEnvironmentVariableW(L"OMBREL_TEST_TOAST_LOG", (dir_ / "toasts.txt").wstring().c_str());
  start_app();
  EXPECT_TRUE(exchange("message " + kApp +
                           "/chats\n"
                           R"({"cmd":"plugin:event|listen","callback":41,"error":42,)"
                           R"("payload":{"event":"deep-link://new-url","target":{"kind":"Any"},)"
                           R"("handler":43},"options":{},"key":"@KEY@"})",
                       "settle(41, "));
  EXPECT_TRUE(exchange("message " + kApp +
                           "/chats\n"
                           R"({"cmd":"plugin:notification|notify","callback":51,"error":52,)"
                           R"("payload":{"options":{"title":"Ann","tag":"chat-42"},)"
                           R"("onClick":"__CHANNEL__:77"},"options":{},"key":"@KEY@"})",
                       "settle(51, null)"));
  std::string link;
  ASSERT_TRUE(wait_for([&] {
    link = read("toasts.txt");
    return !link.empty() && link.back() == '\n';
  })) << read("stderr.txt");
  link.pop_back();
  ASSERT_EQ(link.rfind("ombrel://notification/", 0), 0u) << link;
  ASSERT_EQ(link.size(), std::string("ombrel://notification/").size() + 32) << link;

  const std::string click = R"(settle(77, { message: {"type":"click"})";
  EXPECT_TRUE(exchange("window hide", "visible 0"));
  std::size_t since = record().size();
  EXPECT_EQ(start_again("ombrel://notification/" + std::string(32, 'f')), 0u);
  EXPECT_TRUE(wait_for([&] { return next_logged("visible 1", since); })) << record();
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(logged(click)) << record();

  EXPECT_TRUE(exchange("window hide", "visible 0"));
  since = record().size();
  EXPECT_EQ(start_again(link), 0u);
  EXPECT_TRUE(wait_for([&] { return next_logged(click, since); })) << record().substr(since);
  EXPECT_TRUE(next_logged("visible 1", since)) << record().substr(since);
  // Once: the same link again is a notification we no longer know.
  since = record().size();
  EXPECT_EQ(start_again(link), 0u);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(next_logged(click, since)) << record().substr(since);
  // Neither link was announced to the page as a deep link: no script carried one.
  EXPECT_FALSE(logged("ombrel://notification/")) << record();

  // Another notification, then the program ends: a click on it starts the program with its
  // link, and the first page that asks learns which notification it was, once.
  EXPECT_TRUE(exchange("message " + kApp +
                           "/chats\n"
                           R"({"cmd":"plugin:notification|notify","callback":53,"error":54,)"
                           R"("payload":{"options":{"title":"Bob","tag":"chat-7","body":"hi"},)"
                           R"("onClick":"__CHANNEL__:78"},"options":{},"key":"@KEY@"})",
                       "settle(53, null)"));
  std::string later;
  ASSERT_TRUE(wait_for([&] {
    const std::string all = read("toasts.txt");
    later = all.size() > link.size() + 1 ? all.substr(link.size() + 1) : "";
    return !later.empty() && later.back() == '\n';
  }));
  later.pop_back();
  quit();
  CloseHandle(info_.hProcess);
  CloseHandle(info_.hThread);
  started_ = false;
  // The new run's record starts empty.
  fs::rename(dir_ / "record.txt", dir_ / "record-first-run.txt");
  start_app(later);
  const std::string ask = "message " + kApp +
                          "/chats\n"
                          R"({"cmd":"plugin:notification|launch_click","callback":61,"error":62,)"
                          R"("payload":{},"options":{},"key":"@KEY@"})";
  EXPECT_TRUE(exchange(ask, R"(settle(61, {"tag":"chat-7","title":"Bob"}))")) << record();
  EXPECT_FALSE(logged("ombrel://notification/")) << record();
  EXPECT_TRUE(exchange(std::string(ask).replace(ask.find("\"callback\":61"), 13, "\"callback\":63"),
                       "settle(63, null)"));
  quit();
}

TEST_F(WebView2Host, PageScriptsThatCannotBeAddedFailTheStart) {
  SetEnvironmentVariableW(L"OMBREL_RUNTIME_DOUBLE_FAIL_SCRIPTS", L"1");
  start();
  EXPECT_EQ(exit_code(), 1u) << record();
  const std::string err = read("stderr.txt");
  EXPECT_NE(err.find("cannot add the page scripts"), std::string::npos) << err;
  const std::string box = read("fatal-box.txt");
  EXPECT_NE(box.find("cannot add the page scripts"), std::string::npos) << box;
  EXPECT_FALSE(logged("navigated")) << record();
}

// The badge from the web app's page through the real host: the overlay on the task-bar button
// (the test build's log of it), refused for a message from any other page.
TEST_F(WebView2Host, TheBadgeComesFromTheAppsPageOnly) {
  const fs::path log = dir_ / "attention.log";
  SetEnvironmentVariableW(L"OMBREL_TEST_ATTENTION_LOG", log.wstring().c_str());
  start_app();
  SetEnvironmentVariableW(L"OMBREL_TEST_ATTENTION_LOG", nullptr);
  EXPECT_TRUE(exchange("message " + kApp +
                           "/chats\n"
                           R"({"cmd":"plugin:attention|set_badge_count","callback":11,"error":12,)"
                           R"("payload":{"count":12},"options":{},"key":"@KEY@"})",
                       "settle(11, null)"));
  EXPECT_TRUE(wait_for([&] {
    return read("attention.log").find("overlay 12 (읽지 않은 메시지 12개) ") != std::string::npos;
  })) << read("attention.log");
  EXPECT_TRUE(
      exchange("message https://example.com/\n"
               R"({"cmd":"plugin:attention|set_badge_count","callback":13,"error":14,)"
               R"("payload":{"count":5},"options":{},"key":"@KEY@"})",
               R"(settle(14, "Command plugin:attention|set_badge_count not allowed by ACL"))"));
  EXPECT_TRUE(exchange("message " + kApp +
                           "/chats\n"
                           R"({"cmd":"plugin:attention|request_attention","callback":15,)"
                           R"("error":16,"payload":{},"options":{},"key":"@KEY@"})",
                       "settle(15, null)"));
  EXPECT_EQ(read("attention.log").find("5개"), std::string::npos) << read("attention.log");
  quit();
  // The exit takes the count away.
  const std::string text = read("attention.log");
  EXPECT_NE(text.find("overlay cleared", text.find("overlay 12 ")), std::string::npos) << text;
}

}  // namespace
