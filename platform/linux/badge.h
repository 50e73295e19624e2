// The unread count on Linux: the launcher entry's count that docks read (GNOME's docks, KDE's
// task manager, Plank) and the tray icons' tooltip.
#pragma once

#include <memory>
#include <string>

#include "platform/badge.h"
#include "platform/linux/desktop.h"

namespace ombrel::platform {

inline constexpr char kLauncherEntryInterface[] = "com.canonical.Unity.LauncherEntry";
inline constexpr char kLauncherEntryPathPrefix[] = "/com/canonical/unity/launcherentry/";

class LauncherBadge : public BadgeDisplay {
 public:
  // `desktop_id`: the desktop entry's name without ".desktop" (the dock matches the entry).
  LauncherBadge(std::string desktop_id, AppIndicatorTrayHost& trays);
  ~LauncherBadge() override;

  // "application://<id>.desktop" and the object path the signal is sent from.
  static std::string app_uri(const std::string& desktop_id);
  static std::string object_path(const std::string& desktop_id);

  struct Bus;

 protected:
  std::expected<void, std::string> do_show(const Badge& badge) override;

 private:
  std::string desktop_id_;
  AppIndicatorTrayHost& trays_;
  std::shared_ptr<Bus> bus_;
};

}  // namespace ombrel::platform
