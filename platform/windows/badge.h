// The unread count on Windows: an overlay drawn on the main window's task-bar button
// (ITaskbarList3::SetOverlayIcon, the count as its accessible text) and the tray tooltip.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/badge.h"
#include "platform/windows/desktop.h"

namespace ombrel::platform {

// The overlay's pixels: `label` in white on a red disc, `size` pixels square, 32-bit top-down
// BGRA with straight alpha (transparent outside the disc).
struct BadgePixels {
  int size = 0;
  std::vector<std::uint32_t> bgra;
};
BadgePixels draw_badge(std::wstring_view label, int size);

class TaskbarBadge : public BadgeDisplay {
 public:
  // `record`: test builds only, one line for each overlay set or cleared.
  TaskbarBadge(Win32WindowSystem& windows, Win32TrayHost& trays,
               std::function<void(std::string_view)> record = {});
  ~TaskbarBadge() override;

  struct Taskbar;

 protected:
  std::expected<void, std::string> do_show(const Badge& badge) override;

 private:
  // The shown badge on `hwnd`'s button (again after Explorer made the button anew).
  std::expected<void, std::string> apply(HWND hwnd);

  Win32WindowSystem& windows_;
  Win32TrayHost& trays_;
  std::function<void(std::string_view)> record_;
  std::unique_ptr<Taskbar> taskbar_;
  Badge shown_;
};

}  // namespace ombrel::platform
