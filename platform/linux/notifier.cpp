#include "platform/linux/notifier.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <system_error>

#include "platform/linux/icon_pixbuf.h"

namespace ombrel::platform {

namespace {

// A server that does not answer must not hold a worker thread for long.
constexpr int kCallTimeoutMs = 5000;

// Writes `image`, scaled to at most 128 pixels a side, as a PNG; false if it cannot.
bool write_icon(const RgbaImage& image, const std::filesystem::path& file) {
  if (!image.valid()) return false;
  GdkPixbuf* pixbuf = icon_pixbuf(image).pixbuf;
  const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  return saved;
}

// Whether the server reads markup in bodies: a page's text must then not become links or images.
bool server_reads_markup(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return false;
  bool markup = false;
  GVariantIter* caps = nullptr;
  const gchar* cap = nullptr;
  g_variant_get(reply, "(as)", &caps);
  while (g_variant_iter_next(caps, "&s", &cap))
    markup = markup || g_strcmp0(cap, "body-markup") == 0;
  g_variant_iter_free(caps);
  g_variant_unref(reply);
  return markup;
}

std::string take_error(GError* error, std::string_view fallback) {
  std::string text = error ? error->message : std::string(fallback);
  if (error) g_error_free(error);
  return text;
}

}  // namespace

DbusNotifier::DbusNotifier(std::string app_name, RgbaImage icon)
    : app_name_(std::move(app_name)), icon_(std::move(icon)) {}

DbusNotifier::~DbusNotifier() {
  std::error_code ec;
  if (!icon_dir_.empty()) std::filesystem::remove_all(icon_dir_, ec);
}

// Written when the first notification goes out, not at start-up: most runs show none.
void DbusNotifier::write_icon_once() {
  std::call_once(icon_once_, [this] {
    std::error_code ec;
    icon_dir_ = std::filesystem::path(g_get_user_runtime_dir()) /
                ("ombrel-notify-" + std::to_string(getpid()));
    std::filesystem::create_directories(icon_dir_, ec);
    std::filesystem::permissions(icon_dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
    const auto file = icon_dir_ / "icon.png";
    // Without the icon the notifications still show, with the server's default icon.
    if (!ec && write_icon(icon_, file)) {
      gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      if (uri) icon_uri_ = uri;
      g_free(uri);
    }
  });
}

unsigned DbusNotifier::replaced_id(const std::string& key) {
  if (key.empty()) return 0;
  std::lock_guard lock(ids_mutex_);
  return key == replace_key_ ? replace_id_ : 0;
}

// One key is kept: a new key means its predecessor's toast is not to be replaced again.
void DbusNotifier::remember_id(const std::string& key, unsigned id) {
  if (key.empty()) return;
  std::lock_guard lock(ids_mutex_);
  replace_key_ = key;
  replace_id_ = id;
}

std::expected<void, std::string> DbusNotifier::show(const Toast& toast,
                                                    std::string_view sender_id) {
  write_icon_once();
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected(take_error(error, "no session bus"));

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  const std::string desktop_entry(sender_id);
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(desktop_entry.c_str()));
  if (toast.sound_name) {
    g_variant_builder_add(&hints, "{sv}", "sound-name",
                          g_variant_new_string(toast.sound_name->c_str()));
  }
  if (toast.silent)
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

  // The bus takes only UTF-8: anything else would make the message invalid.
  gchar* title = g_utf8_make_valid(toast.title.data(), static_cast<gssize>(toast.title.size()));
  gchar* body = g_utf8_make_valid(toast.body.data(), static_cast<gssize>(toast.body.size()));
  // The page's texts are plain. The summary is plain text for every server; a body goes to a
  // server that reads markup there escaped, so that it never becomes links or images.
  if (server_reads_markup(bus)) {
    gchar* escaped = g_markup_escape_text(body, -1);
    g_free(body);
    body = escaped;
  }
  const guint32 replaces = replaced_id(toast.replace_key);
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), replaces, icon_uri_.c_str(), title, body,
                    nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_free(title);
  g_free(body);
  g_object_unref(bus);
  if (!reply) return std::unexpected(take_error(error, "Notify failed"));
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  remember_id(toast.replace_key, id);
  return {};
}

}  // namespace ombrel::platform
