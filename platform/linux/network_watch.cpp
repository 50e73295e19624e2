#include "platform/linux/network_watch.h"

#include <gio/gio.h>

namespace ombrel::platform {

namespace {

// The monitor's first making may ask the system bus (NetworkManager) and wait for its answer:
// it is made on a worker. Its signals still arrive on the main loop, the context a worker
// without one of its own captures.
struct WatchState {
  NetworkChanged on_change;
  GNetworkMonitor* monitor = nullptr;
  gulong handler = 0;
  bool ready = false;  // the monitor is here and connected
  bool gone = false;   // the watch ended before it was
};

void on_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* state = static_cast<WatchState*>(data);
  if (state->on_change) state->on_change(available != FALSE);
}

void make_monitor(GTask* task, gpointer, gpointer, GCancellable*) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  g_task_return_pointer(task, monitor ? g_object_ref(monitor) : nullptr, g_object_unref);
}

// Main loop: the monitor is made.
void on_made(GObject*, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<WatchState*>(data);
  auto* monitor = static_cast<GNetworkMonitor*>(g_task_propagate_pointer(G_TASK(result), nullptr));
  if (state->gone || !monitor) {
    if (monitor) g_object_unref(monitor);
    if (state->gone) delete state;
    return;
  }
  state->monitor = monitor;
  state->handler = g_signal_connect(monitor, "network-changed", G_CALLBACK(on_changed), state);
  state->ready = true;
}

class GioNetworkWatch : public NetworkWatch {
 public:
  explicit GioNetworkWatch(NetworkChanged on_change)
      : state_(new WatchState{std::move(on_change)}) {
    GTask* task = g_task_new(nullptr, nullptr, on_made, state_);
    g_task_run_in_thread(task, make_monitor);
    g_object_unref(task);
  }
  ~GioNetworkWatch() override {
    if (!state_->ready) {
      state_->gone = true;  // freed when the monitor comes
      state_->on_change = nullptr;
      return;
    }
    g_signal_handler_disconnect(state_->monitor, state_->handler);
    g_object_unref(state_->monitor);
    delete state_;
  }

 private:
  WatchState* state_;
};

}  // namespace

std::unique_ptr<NetworkWatch> watch_network(NetworkChanged on_change) {
  return std::make_unique<GioNetworkWatch>(std::move(on_change));
}

}  // namespace ombrel::platform
