#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <limits>

#include "platform/files.h"
#include "platform/linux/desktop.h"
#include "platform/thread_check.h"

namespace ombrel::platform {

namespace {
gboolean run_task(gpointer data) {
  (*static_cast<Task*>(data))();
  return G_SOURCE_REMOVE;
}
void free_task(gpointer data) { delete static_cast<Task*>(data); }

// SIGTERM (log-out, `kill`) and SIGINT quit the normal way, so the exit clean-up runs.
gboolean on_quit_signal(gpointer loop) {
  static_cast<GtkEventLoop*>(loop)->request_exit(0);
  // Keeps the source, so run still has a valid id to remove.
  return G_SOURCE_CONTINUE;
}
}  // namespace

std::expected<std::unique_ptr<GtkEventLoop>, std::string> GtkEventLoop::create(
    const char* program_name) {
  keep_activation_token();
  // Before GTK opens the display: GDK names the Wayland app_id and the X11 class from it.
  g_set_prgname(program_name);
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
  }
  // After the init, which sets the class to the name with a capital first letter, which no
  // entry's StartupWMClass matches.
  gdk_set_program_class(program_name);
  forget_activation_variables();
  claim_main_thread();
  return std::unique_ptr<GtkEventLoop>(new GtkEventLoop());
}

int GtkEventLoop::run(Task on_ready) {
  // Queued, not called: it runs inside gtk_main, where request_exit already works.
  if (on_ready) post(std::move(on_ready));
  const guint term = g_unix_signal_add(SIGTERM, on_quit_signal, this);
  const guint interrupt = g_unix_signal_add(SIGINT, on_quit_signal, this);
  gtk_main();
  g_source_remove(term);
  g_source_remove(interrupt);
  accepting_ = false;
  return code_;
}

bool GtkEventLoop::post(Task task) {
  if (!accepting_) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(task)), free_task);
  return true;
}

bool GtkEventLoop::post_after(std::chrono::milliseconds delay, Task task) {
  if (!accepting_) return false;
  // Clamped so the cast cannot wrap: -5 ms becomes 0.
  const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(
      delay.count(), 0, std::numeric_limits<guint>::max()));
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_task, new Task(std::move(task)), free_task);
  return true;
}

bool GtkEventLoop::request_exit(int code) {
  if (!accepting_) return false;
  code_ = code;
  return post([] { gtk_main_quit(); });
}

}  // namespace ombrel::platform
