#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "platform/linux/desktop.h"
#include "platform/linux/icon_pixbuf.h"
#include "platform/thread_check.h"

namespace ombrel::platform {

namespace {

// Constant pixels are the executable's own read-only data: once scaled they are not read
// again until the icon changes, so their pages (a 512-pixel image is 1 MiB) leave the resident
// set; a later read brings them back from the file. Harmless to any memory.
void release_constant_pixels(const RgbaImage& image) {
  if (image.owner) return;
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(image.rgba.data());
  const std::uintptr_t first = (start + page - 1) / page * page;
  const std::uintptr_t end = (start + image.rgba.size()) / page * page;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_PAGEOUT);
}

std::expected<void, std::string> write_png(const RgbaImage& image,
                                           const std::filesystem::path& file) {
  if (!image.valid()) return std::unexpected("tray image is empty or malformed");
  // Tray hosts draw at most a few dozen pixels: a large image is scaled down first, which
  // also keeps start-up from spending tens of milliseconds encoding it.
  const IconPixbuf icon = icon_pixbuf(image);
  GdkPixbuf* pixbuf = icon.pixbuf;
  if (icon.scaled) release_constant_pixels(image);
  GError* error = nullptr;
  // Speed over size: the file is private and short-lived.
  const bool saved =
      gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, "compression", "0", nullptr);
  g_object_unref(pixbuf);
  if (saved) return {};
  std::string text = error ? error->message : "cannot write tray image";
  if (error) g_error_free(error);
  return std::unexpected(text);
}

struct MenuHandler {
  std::string id;
  std::function<void(std::string_view)>* on_menu;
};

class AppIndicatorIcon : public TrayIcon {
 public:
  AppIndicatorIcon(AppIndicatorTrayHost& host, AppIndicator* indicator, GtkWidget* menu,
                   std::filesystem::path png, std::function<void(std::string_view)> on_menu)
      : host_(host),
        indicator_(indicator),
        menu_(menu),
        png_(std::move(png)),
        on_menu_(std::move(on_menu)) {}
  ~AppIndicatorIcon() override {
    main_thread_only("TrayIcon::~TrayIcon");
    host_.forget(indicator_);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
    std::error_code ec;
    std::filesystem::remove(png_, ec);
  }
  std::function<void(std::string_view)>* handler() { return &on_menu_; }

 private:
  AppIndicatorTrayHost& host_;
  AppIndicator* indicator_;
  GtkWidget* menu_;
  std::filesystem::path png_;
  std::function<void(std::string_view)> on_menu_;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* h = static_cast<MenuHandler*>(data);
  if (*h->on_menu) (*h->on_menu)(h->id);
}

void free_handler(gpointer data, GClosure*) { delete static_cast<MenuHandler*>(data); }

// Marks an indicator whose title is its tooltip, not only its name.
constexpr char kHasTooltip[] = "ombrel-has-tooltip";
// The status icon an indicator fell back to, while it is shown.
constexpr char kStatusIcon[] = "ombrel-status-icon";

// Without a StatusNotifier host the indicator becomes a plain status icon. Ours carries the
// title as its tooltip when it has one, and pops up the menu only when it has items: an icon
// without a menu shows nothing on a click.
struct OmbrelTrayIndicator {
  AppIndicator parent;
};
struct OmbrelTrayIndicatorClass {
  AppIndicatorClass parent_class;
};

G_DEFINE_TYPE(OmbrelTrayIndicator, ombrel_tray_indicator, APP_INDICATOR_TYPE)

bool menu_has_items(GtkMenu* menu) {
  if (!menu) return false;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  const bool any = items != nullptr;
  g_list_free(items);
  return any;
}

void pop_up_menu(AppIndicator* indicator) {
  GtkMenu* menu = app_indicator_get_menu(indicator);
  if (!menu_has_items(menu)) return;
  gtk_menu_popup_at_pointer(menu, nullptr);
}

void on_status_activate(GtkStatusIcon*, gpointer indicator) {
  pop_up_menu(APP_INDICATOR(indicator));
}

void on_status_popup(GtkStatusIcon*, guint, guint, gpointer indicator) {
  pop_up_menu(APP_INDICATOR(indicator));
}

// The status icon is GTK 3's deprecated XEmbed tray icon: the only kind such trays show.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  const gchar* folder = app_indicator_get_icon_theme_path(indicator);
  const gchar* name = app_indicator_get_icon(indicator);
  GtkStatusIcon* icon = nullptr;
  if (folder && name) {
    const std::string file =
        (std::filesystem::path(folder) / (std::string(name) + ".png")).string();
    icon = gtk_status_icon_new_from_file(file.c_str());
  } else {
    icon = gtk_status_icon_new();
  }
  if (const gchar* title = app_indicator_get_title(indicator)) {
    if (g_object_get_data(G_OBJECT(indicator), kHasTooltip))
      gtk_status_icon_set_tooltip_text(icon, title);
    gtk_status_icon_set_title(icon, title);
  }
  g_signal_connect(icon, "activate", G_CALLBACK(on_status_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_popup), indicator);
  gtk_status_icon_set_visible(icon, TRUE);
  g_object_set_data(G_OBJECT(indicator), kStatusIcon, icon);
  return icon;
}

void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  if (!icon) return;
  g_object_set_data(G_OBJECT(indicator), kStatusIcon, nullptr);
  g_signal_handlers_disconnect_by_data(icon, indicator);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void ombrel_tray_indicator_class_init(OmbrelTrayIndicatorClass* klass) {
  auto* indicator_class = reinterpret_cast<AppIndicatorClass*>(klass);
  indicator_class->fallback = make_status_icon;
  indicator_class->unfallback = drop_status_icon;
}

void ombrel_tray_indicator_init(OmbrelTrayIndicator*) {}

}  // namespace

AppIndicatorTrayHost::AppIndicatorTrayHost(std::string app_name) : app_name_(std::move(app_name)) {
  icon_dir_ =
      std::filesystem::path(g_get_user_runtime_dir()) / ("ombrel-tray-" + std::to_string(getpid()));
}

AppIndicatorTrayHost::~AppIndicatorTrayHost() {
  std::error_code ec;
  std::filesystem::remove_all(icon_dir_, ec);
}

std::expected<std::unique_ptr<TrayIcon>, std::string> AppIndicatorTrayHost::do_create(
    TrayIconOptions options) {
  std::error_code ec;
  std::filesystem::create_directories(icon_dir_, ec);
  std::filesystem::permissions(icon_dir_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);
  if (ec) return std::unexpected("cannot create " + icon_dir_.string() + ": " + ec.message());

  // Without a tray host the library falls back to a status icon and looks for our folder in
  // the icon theme's search path; its search reads past the end of the list when the folder is
  // missing, so the folder is put there first.
  if (next_ == 0) {
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir_.c_str());
  }

  // Indicator ids must be unique on the bus; our own id may repeat.
  const unsigned n = next_++;
  const std::string name = "ombrel-" + options.id + "-" + std::to_string(n);
  const auto png = icon_dir_ / (name + ".png");
  if (auto written = write_png(options.image, png); !written)
    return std::unexpected(written.error());

  // The title is set before the indicator looks for a host: hosts show it as the tooltip.
  // An icon without a tooltip is titled with the program's display name: with no title, or an
  // empty one, the library offers the executable's name in its place.
  const std::string& title = options.tooltip ? *options.tooltip : app_name_;
  AppIndicator* indicator =
      APP_INDICATOR(g_object_new(ombrel_tray_indicator_get_type(), "id", name.c_str(), "category",
                                 "ApplicationStatus", "icon-name", name.c_str(), "icon-theme-path",
                                 icon_dir_.c_str(), "title", title.c_str(), nullptr));
  if (!indicator) return std::unexpected("cannot create the tray icon");
  if (options.tooltip) g_object_set_data(G_OBJECT(indicator), kHasTooltip, GINT_TO_POINTER(1));

  // An indicator is only exported with a menu; an icon without one gets an empty menu.
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  auto icon =
      std::make_unique<AppIndicatorIcon>(*this, indicator, menu, png, std::move(options.on_menu));
  if (options.tooltip) tooltipped_.push_back(indicator);
  for (const auto& item : options.menu) {
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    if (!widget) return std::unexpected("cannot create the menu item " + item.id);
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                          new MenuHandler{item.id, icon->handler()}, free_handler, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return icon;
}

void AppIndicatorTrayHost::set_tooltips(const std::string& text) {
  main_thread_only("AppIndicatorTrayHost::set_tooltips");
  for (void* item : tooltipped_) {
    auto* indicator = static_cast<AppIndicator*>(item);
    app_indicator_set_title(indicator, text.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (auto* icon =
            static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator), kStatusIcon))) {
      gtk_status_icon_set_tooltip_text(icon, text.c_str());
      gtk_status_icon_set_title(icon, text.c_str());
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

}  // namespace ombrel::platform
