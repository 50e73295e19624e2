// Top-level windows, each holding one web view.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/thread_check.h"
#include "platform/webview.h"

namespace ombrel::platform {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct WindowOptions {
  std::string label = "main";
  std::string title;
  LogicalSize inner{800, 600};
  LogicalSize min_inner{0, 0};
  bool centred = true;
  // False: made hidden, its page loading all the same, until someone shows it.
  bool shown = true;
};

enum class CloseDecision { Allow, Veto };

// Device pixels, not scaled by the monitor's scale factor.
struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1;
};

struct FrameEvent {
  enum class Kind { Resized, Moved, CloseRequested } kind;
  PhysicalSize size;          // Resized: the new inner size
  PhysicalPosition position;  // Moved: the new outer position
};
using FrameEventHandler = std::function<void(const FrameEvent&)>;

// Size, position and state of one top-level window, in physical pixels. Main thread only: each
// public member checks the thread once, here, and calls the backend's `do_` member.
class WindowFrame {
 public:
  using Flag = std::expected<bool, std::string>;
  using Done = std::expected<void, std::string>;

  virtual ~WindowFrame() = default;

  std::expected<std::string, std::string> title() const {
    main_thread_only("WindowFrame::title");
    return do_title();
  }
  std::expected<PhysicalSize, std::string> inner_size() const {
    main_thread_only("WindowFrame::inner_size");
    return do_inner_size();
  }
  std::expected<PhysicalSize, std::string> outer_size() const {
    main_thread_only("WindowFrame::outer_size");
    return do_outer_size();
  }
  std::expected<PhysicalPosition, std::string> inner_position() const {
    main_thread_only("WindowFrame::inner_position");
    return do_inner_position();
  }
  std::expected<PhysicalPosition, std::string> outer_position() const {
    main_thread_only("WindowFrame::outer_position");
    return do_outer_position();
  }
  std::expected<double, std::string> scale_factor() const {
    main_thread_only("WindowFrame::scale_factor");
    return do_scale_factor();
  }
  // False where the display server tells a window no global position and takes none (Wayland):
  // the positions read there are no place on any monitor.
  bool knows_position() const {
    main_thread_only("WindowFrame::knows_position");
    return do_knows_position();
  }
  Flag is_maximized() const {
    main_thread_only("WindowFrame::is_maximized");
    return do_is_maximized();
  }
  Flag is_minimized() const {
    main_thread_only("WindowFrame::is_minimized");
    return do_is_minimized();
  }
  Flag is_visible() const {
    main_thread_only("WindowFrame::is_visible");
    return do_is_visible();
  }
  Flag is_decorated() const {
    main_thread_only("WindowFrame::is_decorated");
    return do_is_decorated();
  }
  Flag is_fullscreen() const {
    main_thread_only("WindowFrame::is_fullscreen");
    return do_is_fullscreen();
  }
  Flag is_focused() const {
    main_thread_only("WindowFrame::is_focused");
    return do_is_focused();
  }
  Flag is_resizable() const {
    main_thread_only("WindowFrame::is_resizable");
    return do_is_resizable();
  }

  Done set_outer_position(PhysicalPosition position) {
    main_thread_only("WindowFrame::set_outer_position");
    return do_set_outer_position(position);
  }
  Done set_inner_size(PhysicalSize size) {
    main_thread_only("WindowFrame::set_inner_size");
    return do_set_inner_size(size);
  }
  Done maximize() {
    main_thread_only("WindowFrame::maximize");
    return do_maximize();
  }
  Done unmaximize() {
    main_thread_only("WindowFrame::unmaximize");
    return do_unmaximize();
  }
  Done set_fullscreen(bool on) {
    main_thread_only("WindowFrame::set_fullscreen");
    return do_set_fullscreen(on);
  }
  Done set_decorated(bool on) {
    main_thread_only("WindowFrame::set_decorated");
    return do_set_decorated(on);
  }

  // Every monitor in the system's order; the one that holds most of the window; the primary.
  std::expected<std::vector<Monitor>, std::string> monitors() const {
    main_thread_only("WindowFrame::monitors");
    return do_monitors();
  }
  std::expected<std::optional<Monitor>, std::string> current_monitor() const {
    main_thread_only("WindowFrame::current_monitor");
    return do_current_monitor();
  }
  std::expected<std::optional<Monitor>, std::string> primary_monitor() const {
    main_thread_only("WindowFrame::primary_monitor");
    return do_primary_monitor();
  }

  // Resize, move and close-request events, on the main thread, while the frame lives. A close
  // request is reported before the window's close hook decides.
  void subscribe(FrameEventHandler handler) {
    main_thread_only("WindowFrame::subscribe");
    do_subscribe(std::move(handler));
  }

 protected:
  virtual std::expected<std::string, std::string> do_title() const = 0;
  virtual std::expected<PhysicalSize, std::string> do_inner_size() const = 0;
  virtual std::expected<PhysicalSize, std::string> do_outer_size() const = 0;
  virtual std::expected<PhysicalPosition, std::string> do_inner_position() const = 0;
  virtual std::expected<PhysicalPosition, std::string> do_outer_position() const = 0;
  virtual std::expected<double, std::string> do_scale_factor() const = 0;
  virtual bool do_knows_position() const { return true; }
  virtual Flag do_is_maximized() const = 0;
  virtual Flag do_is_minimized() const = 0;
  virtual Flag do_is_visible() const = 0;
  virtual Flag do_is_decorated() const = 0;
  virtual Flag do_is_fullscreen() const = 0;
  virtual Flag do_is_focused() const = 0;
  virtual Flag do_is_resizable() const = 0;
  virtual Done do_set_outer_position(PhysicalPosition position) = 0;
  virtual Done do_set_inner_size(PhysicalSize size) = 0;
  virtual Done do_maximize() = 0;
  virtual Done do_unmaximize() = 0;
  virtual Done do_set_fullscreen(bool on) = 0;
  virtual Done do_set_decorated(bool on) = 0;
  virtual std::expected<std::vector<Monitor>, std::string> do_monitors() const = 0;
  virtual std::expected<std::optional<Monitor>, std::string> do_current_monitor() const = 0;
  virtual std::expected<std::optional<Monitor>, std::string> do_primary_monitor() const = 0;
  virtual void do_subscribe(FrameEventHandler handler) = 0;
};

// One top-level window. Main thread only, but for what names it: each public member that acts
// checks the thread once, here, and calls the backend's `do_` member.
class Window {
 public:
  virtual ~Window() = default;

  // Any thread: the label, the web view and the frame are the window's for its whole life
  // (their own calls check the thread).
  const std::string& label() const { return do_label(); }
  WebView& webview() { return do_webview(); }
  std::expected<void, std::string> show() {
    main_thread_only("Window::show");
    return do_show();
  }
  std::expected<void, std::string> hide() {
    main_thread_only("Window::hide");
    return do_hide();
  }
  std::expected<void, std::string> focus() {
    main_thread_only("Window::focus");
    return do_focus();
  }
  std::expected<void, std::string> unminimize() {
    main_thread_only("Window::unminimize");
    return do_unminimize();
  }
  // The activation token of the start that asks for this window next: the next show and
  // focus hand it to the compositor, once. Backends without such tokens ignore it.
  void set_activation_token(std::string token) {
    main_thread_only("Window::set_activation_token");
    do_set_activation_token(std::move(token));
  }
  bool visible() const {
    main_thread_only("Window::visible");
    return do_visible();
  }
  // Asks the user to look at the window until it takes the focus (the task bar flashes, the
  // urgency hint is set); nothing for the focused window. Backends without a way: nothing.
  std::expected<void, std::string> request_attention() {
    main_thread_only("Window::request_attention");
    return do_request_attention();
  }
  // Its geometry; null where the backend has none.
  WindowFrame* frame() { return do_frame(); }

 protected:
  virtual const std::string& do_label() const = 0;
  virtual WebView& do_webview() = 0;
  virtual std::expected<void, std::string> do_show() = 0;
  virtual std::expected<void, std::string> do_hide() = 0;
  virtual std::expected<void, std::string> do_focus() = 0;
  virtual std::expected<void, std::string> do_unminimize() = 0;
  virtual void do_set_activation_token(std::string token) { (void)token; }
  virtual bool do_visible() const = 0;
  virtual std::expected<void, std::string> do_request_attention() { return {}; }
  virtual WindowFrame* do_frame() { return nullptr; }
};

// Called on the main thread when the user asks to close a window.
using CloseHook = std::function<CloseDecision(Window&)>;

// The program's windows. Main thread only: each public member checks the thread once, here,
// and calls the backend's `do_` member.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Fixes the process-wide web settings; once, before the first window.
  std::expected<void, std::string> configure(WebContextOptions options) {
    main_thread_only("WindowSystem::configure");
    return do_configure(std::move(options));
  }
  std::expected<Window*, std::string> create(WindowOptions window, WebViewOptions webview) {
    main_thread_only("WindowSystem::create");
    return do_create(std::move(window), std::move(webview));
  }
  Window* find(std::string_view label) {
    main_thread_only("WindowSystem::find");
    return do_find(label);
  }
  // The open windows, in creation order.
  std::vector<Window*> all() {
    main_thread_only("WindowSystem::all");
    return do_all();
  }
  void set_close_hook(CloseHook hook) {
    main_thread_only("WindowSystem::set_close_hook");
    do_set_close_hook(std::move(hook));
  }
  // Exit clean-up: hides every window (and drops the partial files of downloads in flight).
  void hide_all() {
    main_thread_only("WindowSystem::hide_all");
    do_hide_all();
  }

 protected:
  virtual std::expected<void, std::string> do_configure(WebContextOptions options) = 0;
  virtual std::expected<Window*, std::string> do_create(WindowOptions window,
                                                        WebViewOptions webview) = 0;
  virtual Window* do_find(std::string_view label) = 0;
  virtual std::vector<Window*> do_all() { return {}; }
  virtual void do_set_close_hook(CloseHook hook) = 0;
  virtual void do_hide_all() = 0;
};

}  // namespace ombrel::platform
