// The Linux desktop: GTK main loop, GtkWindow + WebKitGTK web views, AppIndicator tray icons,
// GIO default handlers.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_loop.h"
#include "platform/shell.h"
#include "platform/thread.h"
#include "platform/thread_check.h"
#include "platform/tray.h"
#include "platform/window.h"

namespace ombrel::platform {

class GtkEventLoop : public EventLoop {
 public:
  // Initialises GTK under `program_name`, which is also the window's X11 class and Wayland
  // app_id (docks match it with the desktop entry); false (with the reason) when there is no
  // display. The start's activation token is taken before GTK would consume it.
  static std::expected<std::unique_ptr<GtkEventLoop>, std::string> create(const char* program_name);

  int run(Task on_ready) override;
  bool post(Task task) override;
  bool post_after(std::chrono::milliseconds delay, Task task) override;
  bool request_exit(int code) override;
  void spawn(Task task) override { workers_.spawn(std::move(task)); }
  void spawn_remote(Task task) override { workers_.spawn_remote(std::move(task)); }
  bool stop_workers(std::chrono::milliseconds grace) override { return workers_.stop(grace); }
  bool on_main_thread() const override { return is_main_thread(); }

 private:
  GtkEventLoop() = default;
  std::atomic<bool> accepting_{true};
  std::atomic<int> code_{0};
  WorkerLanes workers_;
};

class GtkWindowSystem : public WindowSystem {
 public:
  GtkWindowSystem();
  // Defined out of line because unique_ptr needs the complete Impl to delete it.
  ~GtkWindowSystem() override;

  std::expected<void, std::string> do_configure(WebContextOptions options) override;
  std::expected<Window*, std::string> do_create(WindowOptions window,
                                                WebViewOptions webview) override;
  Window* do_find(std::string_view label) override;
  std::vector<Window*> do_all() override;
  void do_set_close_hook(CloseHook hook) override { close_hook_ = std::move(hook); }
  void do_hide_all() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  CloseHook close_hook_;
};

class AppIndicatorTrayHost : public TrayHost {
 public:
  // `app_name`: the title of an icon without a tooltip. StatusNotifier hosts always get one
  // (left empty, the library puts the executable's name there); a plain status icon shows
  // no tooltip for such an icon.
  explicit AppIndicatorTrayHost(std::string app_name);
  ~AppIndicatorTrayHost() override;
  std::expected<std::unique_ptr<TrayIcon>, std::string> do_create(TrayIconOptions options) override;
  // Main thread. A new tooltip for every live icon that was made with one; the others keep
  // their title.
  void set_tooltips(const std::string& text);
  // Main thread, from an icon's destructor.
  void forget(void* indicator) { std::erase(tooltipped_, indicator); }

 private:
  std::vector<void*> tooltipped_;  // the AppIndicators made with a tooltip
  std::string app_name_;
  std::filesystem::path icon_dir_;  // private, per process
  unsigned next_ = 0;
};

// Holds no state of its own; each call reports failure as text in its result.
class GioShell : public Shell {
 public:
  std::expected<void, std::string> open_default(std::string_view target) override;
  std::expected<void, std::string> open_folder(std::string_view path) override;
  std::expected<void, std::string> launch(std::string_view program,
                                          std::string_view argument) override;
};

}  // namespace ombrel::platform
