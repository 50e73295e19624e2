// The unread count the program shows outside its window: the task-bar button's overlay on
// Windows, the launcher's count on Linux, and on both the tray icon's tooltip.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "platform/thread_check.h"

namespace ombrel::platform {

// What the core decided to show; a backend only draws and sends it.
struct Badge {
  std::uint32_t count = 0;  // 0: no badge
  std::string label;        // the drawn text: empty for none, "1" to "99", "99+"
  std::string description;  // the count for screen readers; empty for none
  std::string tooltip;      // the tooltip of the tray icons that carry one
  bool operator==(const Badge&) const = default;
};

// Main thread only: `show` checks the thread once, here, and calls the backend's `do_show`.
class BadgeDisplay {
 public:
  virtual ~BadgeDisplay() = default;
  // Replaces the shown badge. What the desktop cannot show (no dock listens, no task bar) is
  // not a failure.
  std::expected<void, std::string> show(const Badge& badge) {
    main_thread_only("BadgeDisplay::show");
    return do_show(badge);
  }

 protected:
  virtual std::expected<void, std::string> do_show(const Badge& badge) = 0;
};

}  // namespace ombrel::platform
