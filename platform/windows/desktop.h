// The Windows desktop: a Win32 message loop, top-level windows holding a web view (WebView2,
// or the scripted stand-in of test builds) and notification-area icons.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/thread.h"
#include "platform/thread_check.h"
#include "platform/tray.h"
#include "platform/view_recovery.h"
#include "platform/window.h"

namespace ombrel::platform {

// The message loop of the main thread; tasks and exit requests reach it through a
// message-only window.
class Win32EventLoop : public EventLoop {
 public:
  static std::expected<std::unique_ptr<Win32EventLoop>, std::string> create();
  ~Win32EventLoop() override;

  int run(Task on_ready) override;
  bool post(Task task) override;
  bool post_after(std::chrono::milliseconds delay, Task task) override;
  bool request_exit(int code) override;
  void spawn(Task task) override { workers_.spawn(std::move(task)); }
  void spawn_remote(Task task) override { workers_.spawn_remote(std::move(task)); }
  bool stop_workers(std::chrono::milliseconds grace) override { return workers_.stop(grace); }
  bool on_main_thread() const override { return is_main_thread(); }

  // Runs messages until `done` holds (the web view's asynchronous creation); false when the
  // loop was asked to end meanwhile (the request stays pending).
  bool pump_until(const std::function<bool()>& done);

 private:
  Win32EventLoop() = default;
  static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
  HWND hwnd_ = nullptr;
  std::atomic<bool> accepting_{true};
  // Delayed tasks by timer id; main thread only.
  std::map<UINT_PTR, Task> timers_;
  UINT_PTR next_timer_ = 1;
  bool quit_seen_ = false;
  int quit_code_ = 0;
  WorkerLanes workers_;
};

// The web view inside a window, as the window drives it.
class HostedWebView : public WebView {
 public:
  virtual void set_bounds(const RECT& client) = 0;
  virtual void take_focus() = 0;
  // Whether the user can see the page: false while the window is hidden or minimized.
  virtual void set_visible(bool) {}
  // The window moved or changed size on screen.
  virtual void parent_moved() {}
};

// Makes the web view of a new window; `parent` is the window's client area.
class WebViewBackend {
 public:
  virtual ~WebViewBackend() = default;
  virtual std::expected<void, std::string> configure(WebContextOptions options) = 0;
  virtual std::expected<std::unique_ptr<HostedWebView>, std::string> create(
      HWND parent, const std::string& window_label, WebViewOptions options) = 0;
};

// How long a web view may take to be made, and the waits before one whose browser process died
// is made again. A web view not made in time fails its window's creation (or, made again,
// counts as one more death).
struct WebViewTimes {
  std::chrono::milliseconds creation_limit{60000};
  RemakeSchedule::Steps remake_steps = RemakeSchedule::kSteps;
};

// Microsoft Edge WebView2 through WebView2Loader.dll beside the executable.
std::unique_ptr<WebViewBackend> make_webview2_backend(Win32EventLoop& loop, bool devtools,
                                                      WebViewTimes times = {});

// Test builds: a drawn stand-in for the page, driven by WM_COPYDATA messages and writing what
// the shell did to it into `log_path` (see fake_webview.cpp).
std::unique_ptr<WebViewBackend> make_scripted_webview_backend(Win32EventLoop& loop,
                                                              std::wstring log_path);

class Win32Window;

class Win32WindowSystem : public WindowSystem {
 public:
  Win32WindowSystem(Win32EventLoop& loop, std::unique_ptr<WebViewBackend> backend);
  ~Win32WindowSystem() override;

  std::expected<void, std::string> do_configure(WebContextOptions options) override;
  std::expected<Window*, std::string> do_create(WindowOptions window,
                                                WebViewOptions webview) override;
  Window* do_find(std::string_view label) override;
  std::vector<Window*> do_all() override;
  void do_set_close_hook(CloseHook hook) override { close_hook_ = std::move(hook); }
  void do_hide_all() override;
  // Runs the exit clean-up and ends the process: called when the session ends
  // (WM_ENDSESSION) and when an installer sends kQuitMessageName to a window.
  void set_end_hook(std::function<void()> hook) { end_hook_ = std::move(hook); }
  // Main thread. The window's handle; null when there is no such window.
  HWND handle(std::string_view label);
  // Called with a window's handle when Explorer has made its task-bar button (again).
  void set_taskbar_button_hook(std::function<void(HWND)> hook) {
    taskbar_button_hook_ = std::move(hook);
  }
  // Test builds: one line for each attention request a window made.
  void set_attention_record(std::function<void(std::string_view)> record) {
    attention_record_ = std::move(record);
  }

 private:
  Win32EventLoop& loop_;
  std::unique_ptr<WebViewBackend> backend_;
  std::list<std::unique_ptr<Win32Window>> windows_;
  CloseHook close_hook_;
  std::function<void()> end_hook_;
  std::function<void(HWND)> taskbar_button_hook_;
  std::function<void(std::string_view)> attention_record_;
  bool configured_ = false;
};

// Shell_NotifyIconW icons; a hidden window of the host receives their callbacks and puts the
// icons back when Explorer restarts.
class Win32TrayHost : public TrayHost {
 public:
  Win32TrayHost();
  ~Win32TrayHost() override;
  std::expected<std::unique_ptr<TrayIcon>, std::string> do_create(TrayIconOptions options) override;
  // Main thread. A new tooltip for every icon that was made with one; the others keep none.
  void set_tooltips(const std::wstring& text);

  struct Entry;

 private:
  static LRESULT CALLBACK proc(HWND, UINT, WPARAM, LPARAM);
  void remove(UINT id);
  void show_menu(Entry& entry);
  HWND hwnd_ = nullptr;
  UINT taskbar_created_ = 0;
  UINT next_id_ = 1;
  std::map<UINT, std::unique_ptr<Entry>> entries_;
  friend class Win32TrayIcon;
};

// Window class names, also how tests find the windows.
inline constexpr wchar_t kLoopClass[] = L"app.ombrel.desktop-loop";
inline constexpr wchar_t kWindowClass[] = L"app.ombrel.desktop-window";
inline constexpr wchar_t kTrayClass[] = L"app.ombrel.desktop-tray";
// The registered message that asks a running program to quit at once (the installer sends it
// to the main window before it replaces or removes the program's files).
inline constexpr wchar_t kQuitMessageName[] = L"app.ombrel.desktop-quit";
// The tray's callback message: wParam the icon's number, lParam the mouse message.
inline constexpr UINT kTrayCallback = WM_APP + 1;

}  // namespace ombrel::platform
