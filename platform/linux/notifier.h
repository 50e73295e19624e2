// Desktop notifications on Linux: org.freedesktop.Notifications on the session bus.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

#include "platform/image.h"
#include "platform/notifier.h"

namespace ombrel::platform {

class DbusNotifier : public Notifier {
 public:
  // `app_name` names the sender on the server; `icon` becomes the notifications' app icon.
  DbusNotifier(std::string app_name, RgbaImage icon);
  ~DbusNotifier() override;

  std::expected<void, std::string> show(const Toast& toast, std::string_view sender_id) override;
  // Clicks come as the server's ActionInvoked "default" (where it offers actions), with the
  // ActivationToken it sends before; NotificationClosed reports the rest. Reported on the
  // thread of the default main context (the main loop).
  void set_activation_handler(ToastActivated handler) override;

  // The server's signals, as the bus delivers them (public for the subscription's callback).
  void on_signal(std::string_view name, void* parameters);

 private:
  void write_icon_once();
  void subscribe_once(void* bus);
  // The server's id of the toast last shown under `key`, or 0 (a new one).
  unsigned replaced_id(const std::string& key);
  void remember_id(const std::string& key, unsigned id, const std::string& activation_id);
  void report(ToastActivation::Kind kind, std::uint32_t id);

  std::string app_name_;
  RgbaImage icon_;
  std::once_flag icon_once_;
  std::filesystem::path icon_dir_;  // private, per process; empty until the icon is written
  std::string icon_uri_;            // empty when the icon could not be written
  std::once_flag subscribe_once_;
  void* bus_ = nullptr;  // GDBusConnection, held while subscribed
  unsigned subscriptions_[3] = {0, 0, 0};
  std::mutex ids_mutex_;
  // The newest first, a bounded few: key -> server id, server id -> our activation id, and the
  // activation token the server sent for a server id just before its ActionInvoked.
  std::deque<std::pair<std::string, std::uint32_t>> replace_ids_;
  std::deque<std::pair<std::uint32_t, std::string>> activation_ids_;
  std::deque<std::pair<std::uint32_t, std::string>> tokens_;
  ToastActivated handler_;
};

}  // namespace ombrel::platform
