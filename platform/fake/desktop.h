// In-memory event loop, windows, tray and shell for unit tests: they record what was asked.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace ombrel::platform::fake {

class FakeEventLoop : public EventLoop {
 public:
  // Runs on_ready, then queued tasks until an exit is requested or the queue is empty.
  int run(Task on_ready) override;
  bool post(Task task) override;
  bool request_exit(int code) override;
  void spawn(Task task) override { post(std::move(task)); }

  bool accept_exit = true;  // false: request_exit fails
  std::optional<int> exit_code;
  std::deque<Task> queue;
};

class FakeWebView : public WebView {
 public:
  explicit FakeWebView(WebViewOptions options) : options(std::move(options)) {}
  const std::string& label() const override { return options.label; }
  void load(std::string_view url) override { loaded.emplace_back(url); }
  void evaluate(std::string_view script) override { evaluated.emplace_back(script); }
  std::string url() const override { return loaded.empty() ? "" : loaded.back(); }

  WebViewOptions options;
  std::vector<std::string> loaded;
  std::vector<std::string> evaluated;
};

class FakeWindow : public Window {
 public:
  FakeWindow(WindowOptions options, WebViewOptions webview)
      : options(std::move(options)), view(std::move(webview)) {}
  const std::string& label() const override { return options.label; }
  WebView& webview() override { return view; }
  std::expected<void, std::string> show() override { return record("show"); }
  std::expected<void, std::string> hide() override { return record("hide"); }
  std::expected<void, std::string> focus() override { return record("focus"); }
  std::expected<void, std::string> unminimize() override { return record("unminimize"); }
  bool visible() const override { return shown; }

  WindowOptions options;
  FakeWebView view;
  bool shown = true;
  bool fail_requests = false;  // every request fails (after being recorded)
  std::vector<std::string> calls;

 private:
  std::expected<void, std::string> record(const std::string& what);
};

class FakeWindowSystem : public WindowSystem {
 public:
  std::expected<void, std::string> configure(WebContextOptions options) override;
  std::expected<Window*, std::string> create(WindowOptions window, WebViewOptions webview) override;
  Window* find(std::string_view label) override;
  void set_close_hook(CloseHook hook) override { close_hook = std::move(hook); }
  void hide_all() override;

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
  std::expected<std::unique_ptr<TrayIcon>, std::string> create(TrayIconOptions options) override;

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
