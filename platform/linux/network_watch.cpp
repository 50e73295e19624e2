#include "platform/linux/network_watch.h"

#include <gio/gio.h>

namespace ombrel::platform {

namespace {

class GioNetworkWatch : public NetworkWatch {
 public:
  explicit GioNetworkWatch(NetworkChanged on_change) : on_change_(std::move(on_change)) {
    monitor_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
    handler_ = g_signal_connect(monitor_, "network-changed", G_CALLBACK(on_changed), this);
  }
  ~GioNetworkWatch() override {
    g_signal_handler_disconnect(monitor_, handler_);
    g_object_unref(monitor_);
  }

 private:
  // GIO emits on the thread-default context of its creator: the main loop's.
  static void on_changed(GNetworkMonitor*, gboolean available, gpointer self_ptr) {
    auto* self = static_cast<GioNetworkWatch*>(self_ptr);
    if (self->on_change_) self->on_change_(available != FALSE);
  }

  NetworkChanged on_change_;
  GNetworkMonitor* monitor_ = nullptr;
  gulong handler_ = 0;
};

}  // namespace

std::unique_ptr<NetworkWatch> watch_network(NetworkChanged on_change) {
  return std::make_unique<GioNetworkWatch>(std::move(on_change));
}

}  // namespace ombrel::platform
