// In-memory event loop, windows, tray and shell for unit tests: they record what was asked.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
#include "platform/shell.h"
#include "platform/thread_check.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace ombrel::platform::fake {

// Posted tasks run on the thread that runs the loop; each spawned task runs on a thread of its
// own, started once the loop dispatches (run or settle), so that a test sees what a command did
// before its worker ran.
class FakeEventLoop : public EventLoop {
 public:
  FakeEventLoop();
  // Drops the tasks still queued and joins the workers.
  ~FakeEventLoop() override;
  FakeEventLoop(const FakeEventLoop&) = delete;
  FakeEventLoop& operator=(const FakeEventLoop&) = delete;

  // Runs on_ready, then queued tasks until an exit is requested, or until nothing is queued and
  // no worker runs.
  int run(Task on_ready) override;
  bool post(Task task) override;
  // The fake has no clock: the task joins the queue now.
  bool post_after(std::chrono::milliseconds delay, Task task) override;
  bool request_exit(int code) override;
  void spawn(Task task) override;
  // Runs like `spawn`, counted in `remote_spawns`.
  void spawn_remote(Task task) override;
  // Drops the workers that have not started and waits up to `grace` for the others.
  bool stop_workers(std::chrono::milliseconds grace) override;
  bool on_main_thread() const override { return is_main_thread(); }

  // Main thread: runs the workers and the tasks they post until nothing is queued and no worker
  // runs; an exit request does not end it.
  void settle();

  bool accept_exit = true;  // false: request_exit fails
  std::optional<int> exit_code;
  int stop_calls = 0;
  std::atomic<int> remote_spawns{0};
  bool workers_end = true;  // false: a worker is still running when the exit stops them

 private:
  void dispatch(bool until_exit);
  void start_waiting(std::unique_lock<std::mutex>& lock);
  void join_ended();

  std::mutex mutex_;
  std::condition_variable wake_;  // a task posted, a worker ended, an exit requested
  std::deque<Task> queue_;
  std::vector<Task> waiting_;  // spawned, not started yet
  std::vector<std::thread> workers_;
  int running_ = 0;
  int dispatching_ = 0;  // run and settle, nested in a task
  bool closed_ = false;  // being destroyed: takes no more tasks
};

class FakeWebView : public WebView {
 public:
  explicit FakeWebView(WebViewOptions options) : options(std::move(options)) {}
  const std::string& do_label() const override { return options.label; }
  void do_load(std::string_view url) override { loaded.emplace_back(url); }
  void do_evaluate(std::string_view script) override { evaluated.emplace_back(script); }
  std::string do_url() const override { return loaded.empty() ? "" : loaded.back(); }
  bool do_show_local_page(std::string_view html, std::string_view address) override {
    local_pages.emplace_back(std::string(html), std::string(address));
    return true;
  }

  WebViewOptions options;
  std::vector<std::string> loaded;
  std::vector<std::pair<std::string, std::string>> local_pages;  // html, address
  std::vector<std::string> evaluated;
};

// A window's geometry held in fields; operations are recorded ("move 1,2", "resize 3x4",
// "maximize", "fullscreen on", "decorated off", ...) and `fail` makes a named one fail.
class FakeFrame : public WindowFrame {
 public:
  // Delivers an event to the subscribers.
  void fire(const FrameEvent& event);

 protected:
  std::expected<std::string, std::string> do_title() const override {
    return std::string("Ombrel");
  }
  std::expected<PhysicalSize, std::string> do_inner_size() const override;
  std::expected<PhysicalSize, std::string> do_outer_size() const override;
  std::expected<PhysicalPosition, std::string> do_inner_position() const override;
  std::expected<PhysicalPosition, std::string> do_outer_position() const override;
  std::expected<double, std::string> do_scale_factor() const override;
  Flag do_is_maximized() const override { return query("is_maximized", maximized); }
  Flag do_is_minimized() const override { return query("is_minimized", minimized); }
  Flag do_is_visible() const override { return query("is_visible", visible); }
  Flag do_is_decorated() const override { return query("is_decorated", decorated); }
  Flag do_is_fullscreen() const override { return query("is_fullscreen", fullscreen); }
  Flag do_is_focused() const override { return query("is_focused", focused); }
  Flag do_is_resizable() const override { return query("is_resizable", resizable); }
  Done do_set_outer_position(PhysicalPosition p) override;
  Done do_set_inner_size(PhysicalSize s) override;
  Done do_maximize() override;
  Done do_unmaximize() override;
  Done do_set_fullscreen(bool on) override;
  Done do_set_decorated(bool on) override;
  std::expected<std::vector<Monitor>, std::string> do_monitors() const override;
  std::expected<std::optional<Monitor>, std::string> do_current_monitor() const override;
  std::expected<std::optional<Monitor>, std::string> do_primary_monitor() const override;
  void do_subscribe(FrameEventHandler handler) override { handlers.push_back(std::move(handler)); }
  bool do_knows_position() const override { return tells_position; }

 public:
  bool tells_position = true;  // false: as under Wayland
  PhysicalSize inner{1180, 780};
  PhysicalPosition outer{50, 122};
  std::uint32_t border = 0;  // frame width on each side; the title bar counts as border too
  double scale = 1;
  bool maximized = false, minimized = false, visible = true, decorated = true, fullscreen = false,
       focused = true, resizable = true;
  std::vector<Monitor> screens{{"fake-0", {0, 0}, {1920, 1080}, 1}};
  std::set<std::string> fail;  // names of queries and operations that fail
  std::vector<std::string> ops;
  std::vector<FrameEventHandler> handlers;

 private:
  Flag query(const char* name, bool value) const;
  Done op(const std::string& record, const char* name);
};

class FakeWindow : public Window {
 public:
  FakeWindow(WindowOptions options, WebViewOptions webview)
      : options(std::move(options)), view(std::move(webview)), shown(this->options.shown) {
    geometry.visible = shown;
  }
  const std::string& do_label() const override { return options.label; }
  WebView& do_webview() override { return view; }
  std::expected<void, std::string> do_show() override { return record("show"); }
  std::expected<void, std::string> do_hide() override { return record("hide"); }
  std::expected<void, std::string> do_focus() override { return record("focus"); }
  std::expected<void, std::string> do_unminimize() override { return record("unminimize"); }
  void do_set_activation_token(std::string token) override { calls.push_back("token " + token); }
  bool do_visible() const override { return shown; }
  std::expected<void, std::string> do_request_attention() override { return record("attention"); }
  WindowFrame* do_frame() override { return has_frame ? &geometry : nullptr; }

  WindowOptions options;
  FakeFrame geometry;
  bool has_frame = true;
  FakeWebView view;
  bool shown = true;
  bool fail_requests = false;  // every request fails (after being recorded)
  std::vector<std::string> calls;

 private:
  std::expected<void, std::string> record(const std::string& what);
};

class FakeWindowSystem : public WindowSystem {
 public:
  std::expected<void, std::string> do_configure(WebContextOptions options) override;
  std::expected<Window*, std::string> do_create(WindowOptions window,
                                                WebViewOptions webview) override;
  Window* do_find(std::string_view label) override;
  std::vector<Window*> do_all() override;
  void do_set_close_hook(CloseHook hook) override { close_hook = std::move(hook); }
  void do_hide_all() override;

  // Simulates the user's close request; true when the window may close.
  bool request_close(const std::string& label);

  std::optional<std::string> fail_create;  // error returned by create
  std::optional<WebContextOptions> context;
  std::vector<std::unique_ptr<FakeWindow>> windows;
  CloseHook close_hook;
};

class FakeTrayHost : public TrayHost {
 public:
  struct Icon : TrayIcon {
    Icon(FakeTrayHost& host, std::size_t index) : host(host), index(index) {}
    ~Icon() override;
    FakeTrayHost& host;
    std::size_t index;
  };
  std::expected<std::unique_ptr<TrayIcon>, std::string> do_create(TrayIconOptions options) override;

  std::optional<std::string> fail_create;
  std::vector<TrayIconOptions> created;  // in creation order
  std::vector<std::size_t> removed;      // indexes into `created`
};

class FakeShell : public Shell {
 public:
  std::expected<void, std::string> open_default(std::string_view target) override;
  std::expected<void, std::string> open_folder(std::string_view path) override;
  std::expected<void, std::string> launch(std::string_view program,
                                          std::string_view argument) override;

  std::optional<std::string> fail;  // every call fails with this text
  std::vector<std::string> calls;   // "default <t>", "folder <p>", "launch <prog> <arg>"
};

}  // namespace ombrel::platform::fake
