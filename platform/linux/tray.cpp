#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <system_error>

#include "platform/linux/desktop.h"
#include "platform/linux/icon_pixbuf.h"
#include "platform/linux/shared_library.h"
#include "platform/thread_check.h"

namespace ombrel::platform {

namespace {

// Without a first load (no web view, or one that never ends loading) the icons come anyway.
constexpr guint kTrayLateShowMs = 5000;

// libayatana-appindicator and the four libraries it brings, loaded when the first icon is shown
// instead of linked: their pages, relocations and constructors are not the start's.
struct IndicatorLibrary {
  decltype(&::app_indicator_get_type) get_type;
  decltype(&::app_indicator_set_status) set_status;
  decltype(&::app_indicator_set_menu) set_menu;
  decltype(&::app_indicator_set_title) set_title;
  decltype(&::app_indicator_get_menu) get_menu;
  decltype(&::app_indicator_get_icon) get_icon;
  decltype(&::app_indicator_get_icon_theme_path) get_icon_theme_path;
  decltype(&::app_indicator_get_title) get_title;
};

IndicatorLibrary ind;

// Empty once the library is loaded (main thread).
const std::string& indicator_failure() {
  static const std::string failure = [] {
    SharedLibrary library("libayatana-appindicator3.so.1", "cannot load the tray icon library");
    library.load(ind.get_type, "app_indicator_get_type");
    library.load(ind.set_status, "app_indicator_set_status");
    library.load(ind.set_menu, "app_indicator_set_menu");
    library.load(ind.set_title, "app_indicator_set_title");
    library.load(ind.get_menu, "app_indicator_get_menu");
    library.load(ind.get_icon, "app_indicator_get_icon");
    library.load(ind.get_icon_theme_path, "app_indicator_get_icon_theme_path");
    library.load(ind.get_title, "app_indicator_get_title");
    return library.failure();
  }();
  return failure;
}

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
bool menu_has_items(GtkMenu* menu) {
  if (!menu) return false;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  const bool any = items != nullptr;
  g_list_free(items);
  return any;
}

void pop_up_menu(AppIndicator* indicator) {
  GtkMenu* menu = ind.get_menu(indicator);
  if (!menu_has_items(menu)) return;
  gtk_menu_popup_at_pointer(menu, nullptr);
}

void on_status_activate(GtkStatusIcon*, gpointer indicator) {
  pop_up_menu(static_cast<AppIndicator*>(indicator));
}

void on_status_popup(GtkStatusIcon*, guint, guint, gpointer indicator) {
  pop_up_menu(static_cast<AppIndicator*>(indicator));
}

// The status icon is GTK 3's deprecated XEmbed tray icon: the only kind such trays show.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  const gchar* folder = ind.get_icon_theme_path(indicator);
  const gchar* name = ind.get_icon(indicator);
  GtkStatusIcon* icon = nullptr;
  if (folder && name) {
    const std::string file =
        (std::filesystem::path(folder) / (std::string(name) + ".png")).string();
    icon = gtk_status_icon_new_from_file(file.c_str());
  } else {
    icon = gtk_status_icon_new();
  }
  if (const gchar* title = ind.get_title(indicator)) {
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

// Registered on the loaded library's type, once (main thread).
GType ombrel_tray_indicator_get_type() {
  static const GType type = g_type_register_static_simple(
      ind.get_type(), g_intern_static_string("OmbrelTrayIndicator"), sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
        indicator_class->fallback = make_status_icon;
        indicator_class->unfallback = drop_status_icon;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags{});
  return type;
}

gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer host) {
  if (count < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
  static_cast<AppIndicatorTrayHost*>(host)->first_load_finished();
  return FALSE;  // the hook goes
}

gboolean on_late_show(gpointer host) {
  static_cast<AppIndicatorTrayHost*>(host)->late_show_due();
  return G_SOURCE_REMOVE;
}

guint load_changed_signal() {
  // A view's signals exist once its class does.
  gpointer klass = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  const guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
  g_type_class_unref(klass);
  return signal;
}

}  // namespace

class AppIndicatorIcon : public TrayIcon {
 public:
  AppIndicatorIcon(AppIndicatorTrayHost& host, TrayIconOptions options, std::string name)
      : host_(host),
        options_(std::move(options)),
        name_(std::move(name)),
        png_(host.icon_dir() / (name_ + ".png")) {}
  ~AppIndicatorIcon() override {
    main_thread_only("TrayIcon::~TrayIcon");
    host_.forget(this);
    if (indicator_) {
      ind.set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
    std::error_code ec;
    std::filesystem::remove(png_, ec);
  }

  bool has_tooltip() const { return options_.tooltip.has_value(); }

  // Puts the icon in the tray, once. A failure now has no set-up left to fail: it is told on
  // the standard error stream, and the icon is not seen, as without a tray host.
  void show() {
    if (indicator_ || tried_) return;
    tried_ = true;
    if (auto shown = make(); !shown) {
      std::cerr << "cannot show the tray icon " << options_.id << ": " << shown.error() << '\n';
    }
  }

  void set_tooltip(const std::string& text) {
    options_.tooltip = text;
    if (!indicator_) return;  // shown with it
    ind.set_title(indicator_, text.c_str());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (auto* icon =
            static_cast<GtkStatusIcon*>(g_object_get_data(G_OBJECT(indicator_), kStatusIcon))) {
      gtk_status_icon_set_tooltip_text(icon, text.c_str());
      gtk_status_icon_set_title(icon, text.c_str());
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

 private:
  std::expected<void, std::string> make() {
    if (const std::string& failure = indicator_failure(); !failure.empty()) {
      return std::unexpected(failure);
    }
    if (auto written = write_png(options_.image, png_); !written) return written;
    // The title is set before the indicator looks for a host: hosts show it as the tooltip.
    // An icon without a tooltip is titled with the program's display name: with no title, or
    // an empty one, the library offers the executable's name in its place.
    const std::string& title = options_.tooltip ? *options_.tooltip : host_.app_name();
    auto* indicator = static_cast<AppIndicator*>(
        g_object_new(ombrel_tray_indicator_get_type(), "id", name_.c_str(), "category",
                     "ApplicationStatus", "icon-name", name_.c_str(), "icon-theme-path",
                     host_.icon_dir().c_str(), "title", title.c_str(), nullptr));
    if (!indicator) return std::unexpected("cannot create the tray icon");
    if (options_.tooltip) g_object_set_data(G_OBJECT(indicator), kHasTooltip, GINT_TO_POINTER(1));
    // An indicator is only exported with a menu; an icon without one gets an empty menu.
    GtkWidget* menu = gtk_menu_new();
    g_object_ref_sink(menu);
    for (const auto& item : options_.menu) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_activate),
                            new MenuHandler{item.id, &options_.on_menu}, free_handler,
                            GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
      gtk_widget_show(widget);
    }
    ind.set_menu(indicator, GTK_MENU(menu));
    ind.set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    indicator_ = indicator;
    menu_ = menu;
    return {};
  }

  AppIndicatorTrayHost& host_;
  TrayIconOptions options_;
  std::string name_;
  std::filesystem::path png_;
  AppIndicator* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool tried_ = false;
};

AppIndicatorTrayHost::AppIndicatorTrayHost(std::string app_name) : app_name_(std::move(app_name)) {
  icon_dir_ =
      std::filesystem::path(g_get_user_runtime_dir()) / ("ombrel-tray-" + std::to_string(getpid()));
}

AppIndicatorTrayHost::~AppIndicatorTrayHost() {
  if (load_hook_) g_signal_remove_emission_hook(load_changed_signal(), load_hook_);
  if (late_show_) g_source_remove(late_show_);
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
  if (!options.image.valid()) return std::unexpected("tray image is empty or malformed");

  // Indicator ids must be unique on the bus; our own id may repeat.
  const unsigned n = next_++;
  std::string name = "ombrel-" + options.id + "-" + std::to_string(n);
  auto icon = std::make_unique<AppIndicatorIcon>(*this, std::move(options), std::move(name));
  icons_.push_back(icon.get());
  if (showing_) {
    icon->show();
  } else {
    wait_for_first_load();
  }
  return icon;
}

void AppIndicatorTrayHost::wait_for_first_load() {
  if (late_show_) return;
  if (const guint signal = load_changed_signal()) {
    load_hook_ = g_signal_add_emission_hook(signal, 0, on_load_changed, this, nullptr);
  }
  late_show_ = g_timeout_add(kTrayLateShowMs, on_late_show, this);
}

void AppIndicatorTrayHost::first_load_finished() {
  load_hook_ = 0;  // its hook returns false, which removes it
  show_icons();
}

void AppIndicatorTrayHost::late_show_due() {
  late_show_ = 0;
  show_icons();
}

void AppIndicatorTrayHost::show_icons() {
  main_thread_only("AppIndicatorTrayHost::show_icons");
  if (showing_) return;
  showing_ = true;
  if (load_hook_) g_signal_remove_emission_hook(load_changed_signal(), load_hook_);
  load_hook_ = 0;
  if (late_show_) g_source_remove(late_show_);
  late_show_ = 0;
  // Without a tray host the library falls back to a status icon and looks for our folder in
  // the icon theme's search path; its search reads past the end of the list when the folder is
  // missing, so the folder is put there first.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_dir_.c_str());
  // Copied: an icon that fails may not go, but the list must not move under the loop.
  const std::vector<AppIndicatorIcon*> icons = icons_;
  for (AppIndicatorIcon* icon : icons) icon->show();
}

void AppIndicatorTrayHost::forget(AppIndicatorIcon* icon) { std::erase(icons_, icon); }

void AppIndicatorTrayHost::set_tooltips(const std::string& text) {
  main_thread_only("AppIndicatorTrayHost::set_tooltips");
  for (AppIndicatorIcon* icon : icons_) {
    if (icon->has_tooltip()) icon->set_tooltip(text);
  }
}

}  // namespace ombrel::platform
