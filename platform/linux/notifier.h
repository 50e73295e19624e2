// Desktop notifications on Linux: org.freedesktop.Notifications on the session bus.
#pragma once

#include <filesystem>
#include <string>

#include "platform/image.h"
#include "platform/notifier.h"

namespace ombrel::platform {

class DbusNotifier : public Notifier {
 public:
  // `app_name` names the sender on the server; `icon` becomes the notifications' app icon.
  DbusNotifier(std::string app_name, const RgbaImage& icon);
  ~DbusNotifier() override;

  std::expected<void, std::string> show(const Toast& toast, std::string_view sender_id) override;

 private:
  std::string app_name_;
  std::filesystem::path icon_dir_;  // private, per process; empty when the icon was not written
  std::string icon_uri_;
};

}  // namespace ombrel::platform
