// Top-level windows, each holding one web view.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// Size, position and state of one top-level window, in physical pixels. Main thread only.
class WindowFrame {
 public:
  using Flag = std::expected<bool, std::string>;
  using Done = std::expected<void, std::string>;

  virtual ~WindowFrame() = default;
  virtual std::expected<std::string, std::string> title() const = 0;
  virtual std::expected<PhysicalSize, std::string> inner_size() const = 0;
  virtual std::expected<PhysicalSize, std::string> outer_size() const = 0;
  virtual std::expected<PhysicalPosition, std::string> inner_position() const = 0;
  virtual std::expected<PhysicalPosition, std::string> outer_position() const = 0;
  virtual std::expected<double, std::string> scale_factor() const = 0;
  // False where the display server tells a window no global position and takes none (Wayland):
  // the positions read there are no place on any monitor.
  virtual bool knows_position() const { return true; }
  virtual Flag is_maximized() const = 0;
  virtual Flag is_minimized() const = 0;
  virtual Flag is_visible() const = 0;
  virtual Flag is_decorated() const = 0;
  virtual Flag is_fullscreen() const = 0;
  virtual Flag is_focused() const = 0;
  virtual Flag is_resizable() const = 0;

  virtual Done set_outer_position(PhysicalPosition position) = 0;
  virtual Done set_inner_size(PhysicalSize size) = 0;
  virtual Done maximize() = 0;
  virtual Done unmaximize() = 0;
  virtual Done set_fullscreen(bool on) = 0;
  virtual Done set_decorated(bool on) = 0;

  // Every monitor in the system's order; the one that holds most of the window; the primary.
  virtual std::expected<std::vector<Monitor>, std::string> monitors() const = 0;
  virtual std::expected<std::optional<Monitor>, std::string> current_monitor() const = 0;
  virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() const = 0;

  // Resize, move and close-request events, on the main thread, while the frame lives. A close
  // request is reported before the window's close hook decides.
  virtual void subscribe(FrameEventHandler handler) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual WebView& webview() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> focus() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  // The activation token of the start that asks for this window next: the next show and
  // focus hand it to the compositor, once. Backends without such tokens ignore it.
  virtual void set_activation_token(std::string token) { (void)token; }
  virtual bool visible() const = 0;
  // Its geometry; null where the backend has none.
  virtual WindowFrame* frame() { return nullptr; }
};

// Called on the main thread when the user asks to close a window.
using CloseHook = std::function<CloseDecision(Window&)>;

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // Fixes the process-wide web settings; once, before the first window.
  virtual std::expected<void, std::string> configure(WebContextOptions options) = 0;
  virtual std::expected<Window*, std::string> create(WindowOptions window,
                                                     WebViewOptions webview) = 0;
  virtual Window* find(std::string_view label) = 0;
  // The open windows, in creation order.
  virtual std::vector<Window*> all() { return {}; }
  virtual void set_close_hook(CloseHook hook) = 0;
  // Exit clean-up: hides every window (and drops the partial files of downloads in flight).
  virtual void hide_all() = 0;
};

}  // namespace ombrel::platform
