// Desktop notifications on Linux: org.freedesktop.Notifications on the session bus.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "platform/image.h"
#include "platform/notifier.h"

namespace ombrel::platform {

class DbusNotifier : public Notifier {
 public:
  // `app_name` names the sender on the server; `icon` becomes the notifications' app icon.
  DbusNotifier(std::string app_name, RgbaImage icon);
  ~DbusNotifier() override;

  std::expected<void, std::string> show(const Toast& toast, std::string_view sender_id) override;

 private:
  void write_icon_once();
  // The server's id of the toast last shown under `key`, or 0 (a new one).
  unsigned replaced_id(const std::string& key);
  void remember_id(const std::string& key, unsigned id);

  std::string app_name_;
  RgbaImage icon_;
  std::once_flag icon_once_;
  std::filesystem::path icon_dir_;  // private, per process; empty until the icon is written
  std::string icon_uri_;            // empty when the icon could not be written
  std::mutex ids_mutex_;
  std::string replace_key_;
  unsigned replace_id_ = 0;
};

}  // namespace ombrel::platform
