// Top-level windows, each holding one web view.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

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

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual WebView& webview() = 0;
  virtual std::expected<void, std::string> show() = 0;
  virtual std::expected<void, std::string> hide() = 0;
  virtual std::expected<void, std::string> focus() = 0;
  virtual std::expected<void, std::string> unminimize() = 0;
  virtual bool visible() const = 0;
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
  virtual void set_close_hook(CloseHook hook) = 0;
  // Exit clean-up: hides every window.
  virtual void hide_all() = 0;
};

}  // namespace ombrel::platform
