// Notification-area icons with an optional context menu.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/image.h"
#include "platform/thread_check.h"

namespace ombrel::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct TrayIconOptions {
  std::string id;
  RgbaImage image;
  std::optional<std::string> tooltip;
  std::vector<TrayMenuItem> menu;  // empty: no menu
  bool menu_on_left_click = true;
  // Called on the main thread with the chosen item's id.
  std::function<void(std::string_view item_id)> on_menu;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;  // removes the icon
};

// Main thread only: `create` checks the thread once, here, and calls the backend's `do_create`.
class TrayHost {
 public:
  virtual ~TrayHost() = default;
  // Works without a tray host on the desktop: the icon is then simply not seen.
  std::expected<std::unique_ptr<TrayIcon>, std::string> create(TrayIconOptions options) {
    main_thread_only("TrayHost::create");
    return do_create(std::move(options));
  }

 protected:
  virtual std::expected<std::unique_ptr<TrayIcon>, std::string> do_create(
      TrayIconOptions options) = 0;
};

}  // namespace ombrel::platform
