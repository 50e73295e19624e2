#include "platform/linux/window_geometry.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cmath>
#include <optional>
#include <vector>

namespace ombrel::platform {

namespace {

// GDK speaks in logical pixels, an integer scale factor apart from device pixels.
std::int32_t to_physical(int v, int scale) { return static_cast<std::int32_t>(v) * scale; }
// Zero and negative lengths become 0 before the unsigned cast, which would turn -1 into a huge
// size.
std::uint32_t to_physical_size(int v, int scale) {
  return v > 0 ? static_cast<std::uint32_t>(v) * static_cast<std::uint32_t>(scale) : 0;
}
// Rounds down rather than towards zero, so that positions left of or above the origin round the
// same way as the rest: at scale 2, 3 gives 1 and -3 gives -2.
int to_logical(std::int64_t v, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(v) / scale));
}

// Uses the monitor's own scale, which may differ from the window's: 1920 logical pixels at scale 2
// are reported as 3840. A monitor without a model gets an empty name.
Monitor describe(GdkMonitor* m) {
  GdkRectangle r{};
  gdk_monitor_get_geometry(m, &r);
  const int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {model ? model : "",
          {to_physical(r.x, scale), to_physical(r.y, scale)},
          {to_physical_size(r.width, scale), to_physical_size(r.height, scale)},
          static_cast<double>(scale)};
}

class GtkFrame : public WindowFrame {
 public:
  explicit GtkFrame(GtkWindow* window) : window_(window) {
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  }
  // Both handlers hold a bare pointer to this object, so they must be gone before it is. The call
  // touches the window, which therefore has to be alive still.
  ~GtkFrame() override { g_signal_handlers_disconnect_by_data(window_, this); }

 private:
  std::expected<std::string, std::string> do_title() const override {
    const char* t = gtk_window_get_title(window_);
    return std::string(t ? t : "");
  }
  std::expected<PhysicalSize, std::string> do_inner_size() const override {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return PhysicalSize{to_physical_size(w, scale()), to_physical_size(h, scale())};
  }
  std::expected<PhysicalSize, std::string> do_outer_size() const override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return inner_size();
    GdkRectangle r{};
    gdk_window_get_frame_extents(gdk, &r);
    return PhysicalSize{to_physical_size(r.width, scale()), to_physical_size(r.height, scale())};
  }
  std::expected<PhysicalPosition, std::string> do_inner_position() const override {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return outer_position();
    int x = 0, y = 0;
    gdk_window_get_origin(gdk, &x, &y);
    return PhysicalPosition{to_physical(x, scale()), to_physical(y, scale())};
  }
  std::expected<PhysicalPosition, std::string> do_outer_position() const override {
    int x = 0, y = 0;
    // North-west gravity: the frame's top-left corner.
    gtk_window_get_position(window_, &x, &y);
    return PhysicalPosition{to_physical(x, scale()), to_physical(y, scale())};
  }
  std::expected<double, std::string> do_scale_factor() const override {
    return static_cast<double>(scale());
  }
  // GDK has no global position for a Wayland window: it reads as 0,0 and moves are ignored.
  bool do_knows_position() const override {
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)))) return false;
#endif
    return true;
  }
  Flag do_is_maximized() const override { return gtk_window_is_maximized(window_) != FALSE; }
  Flag do_is_minimized() const override { return has_state(GDK_WINDOW_STATE_ICONIFIED); }
  Flag do_is_visible() const override {
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
  }
  Flag do_is_decorated() const override { return gtk_window_get_decorated(window_) != FALSE; }
  Flag do_is_fullscreen() const override { return has_state(GDK_WINDOW_STATE_FULLSCREEN); }
  Flag do_is_focused() const override { return gtk_window_is_active(window_) != FALSE; }
  Flag do_is_resizable() const override { return gtk_window_get_resizable(window_) != FALSE; }

  Done do_set_outer_position(PhysicalPosition p) override {
    gtk_window_move(window_, to_logical(p.x, scale()), to_logical(p.y, scale()));
    return {};
  }
  Done do_set_inner_size(PhysicalSize s) override {
    if (s.width == 0 || s.height == 0) return std::unexpected(std::string("an empty window size"));
    gtk_window_resize(window_, std::max(1, to_logical(s.width, scale())),
                      std::max(1, to_logical(s.height, scale())));
    return {};
  }
  Done do_maximize() override {
    gtk_window_maximize(window_);
    return {};
  }
  Done do_unmaximize() override {
    gtk_window_unmaximize(window_);
    return {};
  }
  Done do_set_fullscreen(bool on) override {
    if (on) {
      gtk_window_fullscreen(window_);
    } else {
      gtk_window_unfullscreen(window_);
    }
    return {};
  }
  Done do_set_decorated(bool on) override {
    gtk_window_set_decorated(window_, on);
    return {};
  }

  std::expected<std::vector<Monitor>, std::string> do_monitors() const override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    std::vector<Monitor> out;
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) out.push_back(describe(gdk_display_get_monitor(display, i)));
    return out;
  }
  std::expected<std::optional<Monitor>, std::string> do_current_monitor() const override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gdk) return primary_monitor();
    GdkMonitor* m = gdk_display_get_monitor_at_window(display, gdk);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(describe(m));
  }
  std::expected<std::optional<Monitor>, std::string> do_primary_monitor() const override {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(describe(m));
  }

  void do_subscribe(FrameEventHandler handler) override { handlers_.push_back(std::move(handler)); }

 private:
  int scale() const { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }
  // False for a window that is not realized yet, as the state bits live in its GdkWindow.
  bool has_state(GdkWindowState state) const {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    return gdk && (gdk_window_get_state(gdk) & state) != 0;
  }
  void fire(const FrameEvent& event) {
    // A handler may subscribe further ones; walk a copy.
    auto handlers = handlers_;
    // A handler subscribed during this walk hears the next event first, not this one.
    for (auto& h : handlers) h(event);
  }

  // One configure event may carry a move, a resize or both.
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self_ptr) {
    auto* self = static_cast<GtkFrame*>(self_ptr);
    // Read through the public queries rather than from the event, so that handlers get the same
    // numbers those queries return.
    const auto size = self->inner_size();
    const auto position = self->outer_position();
    if (size && (!self->last_size_ || *self->last_size_ != *size)) {
      // Stored before the handlers run, so that a configure event they set off is compared with
      // the new size. The first event finds nothing stored and is reported.
      self->last_size_ = *size;
      self->fire({FrameEvent::Kind::Resized, *size, {}});
    }
    if (position && (!self->last_position_ || *self->last_position_ != *position)) {
      self->last_position_ = *position;
      self->fire({FrameEvent::Kind::Moved, {}, *position});
    }
    return FALSE;
  }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    // Reported even if the window's hook then vetoes the close, so handlers must not take it to
    // mean that the window is going.
    static_cast<GtkFrame*>(self_ptr)->fire({FrameEvent::Kind::CloseRequested, {}, {}});
    return FALSE;  // the window's own hook decides
  }

  GtkWindow* window_;
  std::vector<FrameEventHandler> handlers_;
  std::optional<PhysicalSize> last_size_;
  std::optional<PhysicalPosition> last_position_;
};

}  // namespace

std::unique_ptr<WindowFrame> make_gtk_frame(GtkWindow* window) {
  return std::make_unique<GtkFrame>(window);
}

}  // namespace ombrel::platform
