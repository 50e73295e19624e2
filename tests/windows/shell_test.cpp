// The whole Windows shell under Wine: ombrel-scripted.exe is the program with a scripted page in
// place of WebView2 (which Wine cannot run); ombrel.exe itself is run up to its web view, which
// fails for want of the WebView2 runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ombrel/build_settings.h"
#include "platform/windows/desktop.h"
#include "platform/windows/quit_key.h"
#include "platform/windows/wide.h"
#include "tests/windows/wine_helpers.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using ombrel::platform::kTrayCallback;

constexpr UINT kShowItem = 1;  // menu commands: the items in their order, from 1
constexpr UINT kQuitItem = 2;
constexpr LPARAM kDeclaredIcon = 1;  // icons are numbered in creation order
constexpr LPARAM kSetupIcon = 2;

using ombrel::wine_test::wait_for;
using ombrel::wine_test::window_of;
using ombrel::wine_test::windows_path;

class Program {
 public:
  // Starts `exe` with standard error going to a file of its own.
  Program(const std::string& exe, const fs::path& dir, const std::wstring& args = L"") {
    log_ = dir / "page.log";
    err_ = dir / "stderr.txt";
    SetEnvironmentVariableW(L"OMBREL_PAGE_LOG", log_.wstring().c_str());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE err = CreateFileW(err_.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = err;
    std::wstring command = L"\"" + windows_path(exe) + L"\"" + args;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                              &si, &info_);
    CloseHandle(err);
  }
  ~Program() {
    if (!started_) return;
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT)
      TerminateProcess(info_.hProcess, 99);
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
  }

  bool started() const { return started_; }
  DWORD pid() const { return info_.dwProcessId; }
  bool running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  std::optional<DWORD> exit_code(DWORD wait_ms = 20000) const {
    if (WaitForSingleObject(info_.hProcess, wait_ms) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  HWND window(const wchar_t* cls) const { return window_of(pid(), cls); }

  std::string read(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string page_log() const { return read(log_); }
  std::string error_output() const { return read(err_); }
  bool logged(const std::string& text) const { return page_log().find(text) != std::string::npos; }
  int occurrences(const std::string& text) const {
    const std::string log = page_log();
    int n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // Acts as the page: 1 navigate, 2 post a message, 3 make a request.
  void page(ULONG_PTR kind, const std::string& text) const {
    HWND page = FindWindowExW(window(ombrel::platform::kWindowClass), nullptr,
                              L"app.ombrel.desktop-scripted-page", nullptr);
    COPYDATASTRUCT data{kind, static_cast<DWORD>(text.size()), const_cast<char*>(text.data())};
    SendMessageW(page, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  }

 private:
  fs::path log_, err_;
  PROCESS_INFORMATION info_{};
  bool started_ = false;
};

class WindowsShell : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    dir_ = fs::path(temp) / ("ombrel-shell-" + std::to_string(GetCurrentProcessId()) + "-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Started and ready: the window exists and the page was loaded.
  std::unique_ptr<Program> start_scripted() {
    auto program = std::make_unique<Program>(OMBREL_SCRIPTED_EXE, dir_);
    EXPECT_TRUE(program->started());
    const std::string start = std::string("https://") + ombrel::settings::kWebAppHost + "/chats";
    EXPECT_TRUE(wait_for([&] { return program->logged("navigation " + start + " admitted"); }))
        << program->page_log() << program->error_output();
    return program;
  }

  fs::path dir_;
};

TEST_F(WindowsShell, StartsWithItsWindowTrayAndPageInOrder) {
  auto program = start_scripted();
  HWND main = program->window(ombrel::platform::kWindowClass);
  ASSERT_TRUE(main);
  wchar_t title[64];
  GetWindowTextW(main, title, 64);
  EXPECT_STREQ(title, L"Ombrel");
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_TRUE(program->window(ombrel::platform::kTrayClass));

  // The minimum inner size of 380 x 560 (scale 1 under Wine) holds against a smaller request.
  RECT frame{0, 0, 0, 0};
  AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
  SetWindowPos(main, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER);
  RECT client;
  GetClientRect(main, &client);
  EXPECT_GE(client.right, 380);
  EXPECT_GE(client.bottom, 560);

  // The page scripts carry the key, then the start address is loaded and admitted.
  const std::string log = program->page_log();
  const std::string start = std::string("https://") + ombrel::settings::kWebAppHost + "/chats";
  const auto scripts = log.find("scripts ");
  const auto load = log.find("load " + start);
  ASSERT_NE(scripts, std::string::npos);
  ASSERT_NE(load, std::string::npos);
  EXPECT_LT(scripts, load);
  EXPECT_NE(log.find(" with key"), std::string::npos);

  // Only the setup icon has a menu: its quit item ends the program with status 0.
  HWND tray = program->window(ombrel::platform::kTrayClass);
  SendMessageW(tray, WM_COMMAND, MAKEWPARAM(kQuitItem, 0), kDeclaredIcon);
  EXPECT_TRUE(program->running());
  SendMessageW(tray, WM_COMMAND, MAKEWPARAM(kQuitItem, 0), kSetupIcon);
  EXPECT_EQ(program->exit_code(), 0u);
}

TEST_F(WindowsShell, CloseHidesAndTheTrayShowsTheWindowAgain) {
  auto program = start_scripted();
  HWND main = program->window(ombrel::platform::kWindowClass);
  HWND tray = program->window(ombrel::platform::kTrayClass);
  ASSERT_TRUE(main && tray);

  SendMessageW(main, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_TRUE(program->running());
  EXPECT_TRUE(IsWindow(main));

  SendMessageW(tray, WM_COMMAND, MAKEWPARAM(kShowItem, 0), kSetupIcon);
  EXPECT_TRUE(IsWindowVisible(main));

  // A click on the declared icon opens nothing; a button-up on the setup icon opens its menu
  // at the pointer, which a cancel closes again without choosing.
  PostMessageW(tray, kTrayCallback, kDeclaredIcon, WM_LBUTTONUP);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(FindWindowW(L"#32768", nullptr));
  PostMessageW(tray, kTrayCallback, kSetupIcon, WM_RBUTTONUP);
  EXPECT_TRUE(wait_for([] { return IsWindowVisible(FindWindowW(L"#32768", nullptr)); }, 5s));
  PostMessageW(tray, WM_CANCELMODE, 0, 0);
  EXPECT_TRUE(wait_for([] { return !IsWindowVisible(FindWindowW(L"#32768", nullptr)); }, 5s));
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_TRUE(program->running());

  // A minimized window stays minimized when shown from the tray.
  ShowWindow(main, SW_MINIMIZE);
  SendMessageW(main, WM_CLOSE, 0, 0);
  SendMessageW(tray, WM_COMMAND, MAKEWPARAM(kShowItem, 0), kSetupIcon);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_TRUE(IsIconic(main));
}

TEST_F(WindowsShell, BridgeCallsThroughThePage) {
  auto program = start_scripted();
  const std::string origin = std::string("https://") + ombrel::settings::kWebAppHost;

  // Transport 2: a posted message, answered by a script run in the page.
  program->page(2, R"({"cmd":"session_clear","callback":11,"error":12,"payload":{},)"
                   R"("options":{},"key":"@KEY@"})");
  EXPECT_TRUE(wait_for([&] { return program->logged("window.__OMBREL__.settle(11, null)"); }))
      << program->page_log();
  program->page(
      2, R"({"cmd":"foo","callback":13,"error":14,"payload":{},"options":{},"key":"@KEY@"})");
  EXPECT_TRUE(wait_for([&] {
    return program->logged(R"(settle(14, "Command foo not allowed by ACL"))");
  })) << program->page_log();

  // Transport 1: a request to the ipc origin as WebView2 shows it.
  program->page(3,
                "POST http://ipc.localhost/session_get\nContent-Type: application/json\n"
                "Ombrel-Resolve: 21\nOmbrel-Reject: 22\nOmbrel-Key: @KEY@\nOrigin: " +
                    origin + "\n\n{}");
  EXPECT_TRUE(wait_for([&] { return program->logged("response 200 ok null"); }))
      << program->page_log();

  // The asset origin serves the offline page.
  program->page(3, "GET http://canopy.localhost/\n\n");
  EXPECT_TRUE(wait_for([&] { return program->logged("Ombrel 를 여는 중"); }))
      << program->page_log();

  // The https form reaches it too, query and fragment cut off before the lookup.
  program->page(3, "GET https://canopy.localhost/chats?x=1#f\n\n");
  EXPECT_TRUE(wait_for([&] { return program->occurrences("Ombrel 를 여는 중") == 2; }))
      << program->page_log();

  // An address on another ".localhost" host is not the shell's: the web view goes on.
  program->page(3, "GET http://example.localhost/\n\n");
  EXPECT_TRUE(wait_for([&] {
    return program->logged("response none (not a scheme of the shell) http://example.localhost/");
  }));

  // A wrong key gets no answer at all, on either transport.
  program->page(3,
                "POST http://ipc.localhost/session_get\nContent-Type: application/json\n"
                "Ombrel-Resolve: 51\nOmbrel-Reject: 52\nOmbrel-Key: wrong-key-of-20-chars\n"
                "Origin: " +
                    origin + "\n\n{}");
  EXPECT_TRUE(wait_for([&] { return program->logged("response dropped"); })) << program->page_log();
  program->page(
      2,
      R"({"cmd":"session_get","callback":31,"error":32,"payload":{},"options":{},"key":"wrong"})");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(program->logged("settle(31"));
  EXPECT_FALSE(program->logged("settle(32"));

  // The navigation policy: another https host is refused and the page stays.
  program->page(1, "https://example.com/");
  EXPECT_TRUE(program->logged("navigation https://example.com/ refused"));

  // app_quit ends the program with status 0.
  program->page(
      2, R"({"cmd":"app_quit","callback":41,"error":42,"payload":{},"options":{},"key":"@KEY@"})");
  EXPECT_EQ(program->exit_code(), 0u);
}

// The session ends (log-off, shut-down) or the installer asks the program to make way: the
// exit clean-up runs before the process ends, so the window state is on disk.
TEST_F(WindowsShell, SessionEndAndQuitRequestSaveTheStateFirst) {
  const wchar_t* appdata = _wgetenv(L"APPDATA");
  ASSERT_TRUE(appdata);
  const fs::path state = fs::path(appdata) / "app.ombrel.desktop" / ".window-state.json";
  const UINT quit = RegisterWindowMessageW(ombrel::platform::kQuitMessageName);
  struct Ending {
    const char* what;
    UINT message;
    WPARAM wparam;
    LPARAM lparam;
  };
  for (const Ending& end :
       {Ending{"log-off", WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF},
        Ending{"shut-down", WM_ENDSESSION, TRUE, 0}, Ending{"installer", quit, 0, 0}}) {
    std::error_code ec;
    fs::remove(state, ec);
    fs::remove(dir_ / "page.log", ec);  // the previous run's lines would pass for this one's
    auto program = start_scripted();
    HWND main = program->window(ombrel::platform::kWindowClass);
    ASSERT_TRUE(main) << end.what;
    ShowWindow(main, SW_MAXIMIZE);
    if (end.message == WM_ENDSESSION) {
      EXPECT_TRUE(SendMessageW(main, WM_QUERYENDSESSION, 0, end.lparam)) << end.what;
      // Another program cancelled the end: nothing happens.
      SendMessageW(main, WM_ENDSESSION, FALSE, end.lparam);
      EXPECT_TRUE(program->running()) << end.what;
      EXPECT_FALSE(fs::exists(state)) << end.what;
    }
    DWORD_PTR ignored = 0;
    WPARAM wparam = end.wparam;
    LPARAM lparam = end.lparam;
    if (end.message == quit) {
      // Only with this install's key, which the program drew on its first start; a sender
      // without it (a broadcast, a guess) changes nothing.
      const auto key = ombrel::platform::quit_key::read();
      ASSERT_TRUE(key) << end.what;
      for (const auto& [w, l] : {std::pair<WPARAM, LPARAM>{0, 0},
                                 {key->first + 1, static_cast<LPARAM>(key->second)},
                                 {key->first, static_cast<LPARAM>(key->second) ^ 1},
                                 {key->first | (WPARAM{1} << 40), key->second}}) {
        SendMessageTimeoutW(main, quit, w, l, SMTO_ABORTIFHUNG, 10000, &ignored);
        SendMessageTimeoutW(HWND_BROADCAST, quit, w, l, SMTO_ABORTIFHUNG, 10000, &ignored);
      }
      EXPECT_TRUE(program->running()) << end.what;
      EXPECT_FALSE(fs::exists(state)) << end.what;
      wparam = key->first;
      lparam = static_cast<LPARAM>(key->second);
    }
    SendMessageTimeoutW(main, end.message, wparam, lparam, SMTO_ABORTIFHUNG, 10000, &ignored);
    EXPECT_EQ(program->exit_code(), 0u) << end.what;
    const std::string saved = program->read(state);
    EXPECT_NE(saved.find("\"maximized\": true"), std::string::npos) << end.what << ": " << saved;
  }
}

// Start at login from the page: the Run value names this program with --at-login. A start
// made with it loads the page but keeps the window hidden, the saved state (shown, maximized)
// notwithstanding; the tray's "show" opens it maximized, a second start brings it back.
TEST_F(WindowsShell, StartAtLoginWritesTheRunValueAndStartsInTheTray) {
  const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  auto run_value = [run_key]() -> std::optional<std::wstring> {
    wchar_t data[1024];
    DWORD size = sizeof data, type = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, run_key, L"app.ombrel.desktop", RRF_RT_REG_SZ, &type, data,
                     &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(data);
  };
  RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, L"app.ombrel.desktop");
  auto call = [](const std::string& cmd, int id, const std::string& payload) {
    return R"({"cmd":")" + cmd + R"(","callback":)" + std::to_string(id) + R"(,"error":)" +
           std::to_string(id + 1) + R"(,"payload":)" + payload + R"(,"options":{},"key":"@KEY@"})";
  };
  {
    auto program = start_scripted();
    HWND main = program->window(ombrel::platform::kWindowClass);
    ASSERT_TRUE(main);
    ShowWindow(main, SW_MAXIMIZE);
    program->page(2, call("plugin:login-start|set_enabled", 61, R"({"enabled":true})"));
    EXPECT_TRUE(wait_for([&] { return program->logged("settle(61, null)"); }))
        << program->page_log();
    const auto value = run_value();
    ASSERT_TRUE(value);
    EXPECT_EQ(_wcsicmp(value->c_str(),
                       (L"\"" + windows_path(OMBREL_SCRIPTED_EXE) + L"\" --at-login").c_str()),
              0)
        << ombrel::platform::win::narrow(*value);
    // As the system's own tool reads it.
    const fs::path out = dir_ / "reg-query.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE file = CreateFileW(out.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = file;
    si.hStdError = file;
    std::wstring query =
        L"reg.exe query \"HKCU\\" + std::wstring(run_key) + L"\" /v app.ombrel.desktop";
    PROCESS_INFORMATION reg{};
    ASSERT_TRUE(CreateProcessW(nullptr, query.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &si, &reg));
    CloseHandle(file);
    WaitForSingleObject(reg.hProcess, 20000);
    CloseHandle(reg.hProcess);
    CloseHandle(reg.hThread);
    const std::string listed = program->read(out);
    EXPECT_NE(listed.find("app.ombrel.desktop"), std::string::npos) << listed;
    EXPECT_NE(listed.find("REG_SZ"), std::string::npos) << listed;
    EXPECT_NE(listed.find("ombrel-scripted.exe\" --at-login"), std::string::npos) << listed;
    program->page(2, call("plugin:login-start|is_enabled", 63, "{}"));
    EXPECT_TRUE(wait_for([&] { return program->logged("settle(63, true)"); }))
        << program->page_log();
    program->page(2, call("app_quit", 65, "{}"));
    EXPECT_EQ(program->exit_code(), 0u);
  }
  std::error_code ec;
  fs::remove(dir_ / "page.log", ec);
  Program login(OMBREL_SCRIPTED_EXE, dir_, L" --at-login");
  ASSERT_TRUE(login.started());
  const std::string start = std::string("https://") + ombrel::settings::kWebAppHost + "/chats";
  EXPECT_TRUE(wait_for([&] { return login.logged("navigation " + start + " admitted"); }))
      << login.page_log() << login.error_output();
  HWND main = login.window(ombrel::platform::kWindowClass);
  HWND tray = login.window(ombrel::platform::kTrayClass);
  ASSERT_TRUE(main && tray);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(IsWindowVisible(main));
  EXPECT_FALSE(IsZoomed(main));
  SendMessageW(tray, WM_COMMAND, MAKEWPARAM(kShowItem, 0), kSetupIcon);
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_TRUE(IsZoomed(main));
  // Hidden again, a second start opens it.
  SendMessageW(main, WM_CLOSE, 0, 0);
  ASSERT_FALSE(IsWindowVisible(main));
  fs::create_directories(dir_ / "second");
  Program second(OMBREL_SCRIPTED_EXE, dir_ / "second");
  EXPECT_EQ(second.exit_code(), 0u);
  EXPECT_TRUE(wait_for([&] { return IsWindowVisible(main) != FALSE; }, 5s));
  // Off removes the value.
  login.page(2, call("plugin:login-start|set_enabled", 67, R"({"enabled":false})"));
  EXPECT_TRUE(wait_for([&] { return login.logged("settle(67, null)"); })) << login.page_log();
  EXPECT_FALSE(run_value());
  login.page(2, call("app_quit", 69, "{}"));
  EXPECT_EQ(login.exit_code(), 0u);
}

// Every fatal start-up failure reaches the user as a message box with the exact text (and on
// standard error); a missing runtime offers its download page. The window is not shown before
// its web view exists, so a failed start leaves no blank window on screen.
TEST_F(WindowsShell, AFailedStartShowsItsMessageAndNoWindow) {
  const fs::path box = dir_ / "box.txt";
  const std::string missing =
      "the Microsoft Edge WebView2 Runtime is not installed; install it from Microsoft and start "
      "Ombrel again";
  struct Failure {
    const char* page_failure;
    const wchar_t* answer;
    std::string want;
  };
  const std::string offer = "\n\nWebView2 런타임 내려받기 페이지를 지금 여시겠습니까?\n";
  const std::string page = "open https://developer.microsoft.com/microsoft-edge/webview2/\n";
  for (const Failure& f : {
           Failure{missing.c_str(), L"yes",
                   "box yes/no\nFailed to setup app: " + missing + offer + page},
           Failure{missing.c_str(), L"no", "box yes/no\nFailed to setup app: " + missing + offer},
           Failure{"cannot create the page's window", L"yes",
                   "box ok\nFailed to setup app: cannot create the page's window\n"},
       }) {
    std::error_code ec;
    fs::remove(box, ec);
    SetEnvironmentVariableW(L"OMBREL_PAGE_FAIL",
                            ombrel::platform::win::widen(f.page_failure).c_str());
    SetEnvironmentVariableW(L"OMBREL_TEST_FATAL_BOX", box.wstring().c_str());
    SetEnvironmentVariableW(L"OMBREL_TEST_FATAL_ANSWER", f.answer);
    Program program(OMBREL_SCRIPTED_EXE, dir_);
    SetEnvironmentVariableW(L"OMBREL_PAGE_FAIL", nullptr);
    SetEnvironmentVariableW(L"OMBREL_TEST_FATAL_BOX", nullptr);
    SetEnvironmentVariableW(L"OMBREL_TEST_FATAL_ANSWER", nullptr);
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.exit_code(), 1u);
    EXPECT_EQ(program.read(box), f.want);
    EXPECT_NE(program.error_output().find("Failed to setup app: " + std::string(f.page_failure)),
              std::string::npos)
        << program.error_output();
    EXPECT_TRUE(program.logged("page made in a hidden window")) << program.page_log();
  }
}

// ombrel.exe itself (with its box written to a file): the real WebView2 path up to the missing
// runtime.
TEST_F(WindowsShell, MissingWebView2RuntimeFailsTheSetupStep) {
  const fs::path box = dir_ / "box.txt";
  SetEnvironmentVariableW(L"OMBREL_TEST_FATAL_BOX", box.wstring().c_str());
  Program program(OMBREL_HOOKED_EXE, dir_);
  SetEnvironmentVariableW(L"OMBREL_TEST_FATAL_BOX", nullptr);
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.exit_code(), 1u);
  const std::string err = program.error_output();
  EXPECT_NE(err.find("Failed to setup app: "), std::string::npos) << err;
  EXPECT_NE(err.find("WebView2 Runtime is not installed"), std::string::npos) << err;
  const std::string shown = program.read(box);
  EXPECT_EQ(shown.rfind("box yes/no\nFailed to setup app: the Microsoft Edge WebView2 Runtime", 0),
            0u)
      << shown;
}

// The unread badge and the attention request from the web app's page: the task bar keeps what
// it is given to itself, so the test build writes each overlay, tooltip and flash to a log.
TEST_F(WindowsShell, BadgeAndAttentionFromThePage) {
  const fs::path log = dir_ / "attention.log";
  SetEnvironmentVariableW(L"OMBREL_TEST_ATTENTION_LOG", log.wstring().c_str());
  auto program = start_scripted();
  SetEnvironmentVariableW(L"OMBREL_TEST_ATTENTION_LOG", nullptr);
  const auto logged = [&](const std::string& text) {
    return program->read(log).find(text) != std::string::npos;
  };
  int id = 100;
  // Posts a call and waits for its answer: the settled value or the error's text.
  const auto call = [&](const std::string& command, const std::string& payload) {
    const int ok = ++id, err = ++id;
    program->page(2, R"({"cmd":")" + command + R"(","callback":)" + std::to_string(ok) +
                         R"(,"error":)" + std::to_string(err) + R"(,"payload":)" + payload +
                         R"(,"options":{},"key":"@KEY@"})");
    std::string answer;
    wait_for([&] {
      const std::string page = program->page_log();
      for (const int n : {ok, err}) {
        const std::string head = "settle(" + std::to_string(n) + ", ";
        const auto at = page.find(head);
        if (at == std::string::npos) continue;
        answer = page.substr(at + head.size(), page.find(')', at) - at - head.size());
        return true;
      }
      return false;
    });
    return answer;
  };

  EXPECT_EQ(call("plugin:attention|set_badge_count", R"({"count":3})"), "null");
  EXPECT_TRUE(logged("tooltip Ombrel (읽지 않은 메시지 3개)\n")) << program->read(log);
  // Drawn: a red disc with white text on it, the exact count as the accessible text. Wine's
  // task bar list may say it does not implement the overlay; the call is made all the same.
  EXPECT_TRUE(wait_for([&] { return logged("overlay 3 (읽지 않은 메시지 3개) 16px disc "); }))
      << program->read(log);
  EXPECT_EQ(call("plugin:attention|set_badge_count", R"({"count":150})"), "null");
  EXPECT_TRUE(logged("overlay 99+ (읽지 않은 메시지 150개) 16px")) << program->read(log);
  for (const std::string& line : {std::string("overlay 3 "), std::string("overlay 99+ ")}) {
    const std::string text = program->read(log);
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos);
    const std::string rest = text.substr(at, text.find('\n', at) - at);
    int disc = 0, drawn = 0;
    ASSERT_EQ(std::sscanf(rest.c_str() + rest.find("disc"), "disc %d text %d", &disc, &drawn), 2)
        << rest;
    EXPECT_GT(disc, 100) << rest;  // most of a 16-pixel disc
    EXPECT_GT(drawn, 5) << rest;   // the digits
  }
  EXPECT_EQ(call("plugin:attention|set_badge_count", R"({"count":0})"), "null");
  EXPECT_TRUE(logged("tooltip Ombrel\noverlay cleared")) << program->read(log);
  EXPECT_EQ(call("plugin:attention|set_badge_count", R"({"count":-1})"),
            R"("invalid args `count` for command `set_badge_count`: invalid type: integer )"
            R"(`-1`, expected u32")");

  // Only the web app's pages: our own local origin and another site are refused.
  for (const std::string origin : {"http://canopy.localhost", "https://example.com"}) {
    program->page(3,
                  "POST http://ipc.localhost/plugin%3Aattention%7Cset_badge_count\n"
                  "Content-Type: application/json\nOmbrel-Resolve: 61\nOmbrel-Reject: 62\n"
                  "Ombrel-Key: @KEY@\nOrigin: " +
                      origin + "\n\n{\"count\":5}");
  }
  EXPECT_TRUE(wait_for([&] {
    return program->occurrences("Command plugin:attention|set_badge_count not allowed by ACL") == 2;
  })) << program->page_log();
  EXPECT_FALSE(logged("5개")) << program->read(log);

  // In front: nothing to ask for. Behind a window of ours: the task-bar button flashes.
  HWND main = program->window(ombrel::platform::kWindowClass);
  ASSERT_TRUE(main);
  SetForegroundWindow(main);
  EXPECT_EQ(call("plugin:attention|request_attention", "{}"), "null");
  EXPECT_FALSE(logged("flash")) << program->read(log);
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                               200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  SetForegroundWindow(other);
  if (GetForegroundWindow() == main) GTEST_SKIP() << "this Wine leaves the program in front";
  EXPECT_EQ(call("plugin:attention|request_attention", "{}"), "null");
  EXPECT_TRUE(logged("flash tray until in front")) << program->read(log);
  DestroyWindow(other);

  // A count left at the exit is taken away.
  EXPECT_EQ(call("plugin:attention|set_badge_count", R"({"count":7})"), "null");
  program->page(
      2, R"({"cmd":"app_quit","callback":91,"error":92,"payload":{},"options":{},"key":"@KEY@"})");
  EXPECT_EQ(program->exit_code(), 0u);
  const std::string text = program->read(log);
  const std::string last_change = "tooltip Ombrel\noverlay cleared ";
  EXPECT_EQ(text.compare(text.rfind("tooltip "), last_change.size(), last_change), 0) << text;
}

}  // namespace
