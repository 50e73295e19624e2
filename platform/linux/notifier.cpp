#include "platform/linux/notifier.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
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

// Bounded memory of the server's ids: notifications older than these are not replaced by a
// later one of the same key, nor reported when clicked.
constexpr std::size_t kRemembered = 256;

struct Capabilities {
  bool markup = false;   // reads markup in bodies: a page's text must not become links or images
  bool actions = false;  // offers actions: a click comes back as ActionInvoked "default"
};

Capabilities server_capabilities(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  Capabilities caps;
  if (!reply) return caps;
  GVariantIter* list = nullptr;
  const gchar* cap = nullptr;
  g_variant_get(reply, "(as)", &list);
  while (g_variant_iter_next(list, "&s", &cap)) {
    caps.markup = caps.markup || g_strcmp0(cap, "body-markup") == 0;
    caps.actions = caps.actions || g_strcmp0(cap, "actions") == 0;
  }
  g_variant_iter_free(list);
  g_variant_unref(reply);
  return caps;
}

void on_bus_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                   GVariant* parameters, gpointer self) {
  static_cast<DbusNotifier*>(self)->on_signal(signal, parameters);
}

template <class K, class V>
void remember(std::deque<std::pair<K, V>>& list, K key, V value) {
  std::erase_if(list, [&](const auto& e) { return e.first == key; });
  list.emplace_front(std::move(key), std::move(value));
  if (list.size() > kRemembered) list.pop_back();
}

template <class K, class V>
std::optional<V> take(std::deque<std::pair<K, V>>& list, const K& key) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == key; });
  if (it == list.end()) return std::nullopt;
  V value = std::move(it->second);
  list.erase(it);
  return value;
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
  if (bus_) {
    auto* bus = static_cast<GDBusConnection*>(bus_);
    for (unsigned id : subscriptions_) {
      if (id) g_dbus_connection_signal_unsubscribe(bus, id);
    }
    g_object_unref(bus);
  }
  std::error_code ec;
  if (!icon_dir_.empty()) std::filesystem::remove_all(icon_dir_, ec);
}

void DbusNotifier::set_activation_handler(ToastActivated handler) {
  std::lock_guard lock(ids_mutex_);
  handler_ = std::move(handler);
}

// Subscribed from the first toast's worker, which has no main context of its own: the bus
// then delivers the signals in the default one, the main loop's. Only the server's own signals
// count: another client on the bus cannot make us report a click.
void DbusNotifier::subscribe_once(void* bus_pointer) {
  std::call_once(subscribe_once_, [this, bus_pointer] {
    auto* bus = static_cast<GDBusConnection*>(g_object_ref(bus_pointer));
    bus_ = bus;
    const char* signals[] = {"ActionInvoked", "NotificationClosed", "ActivationToken"};
    for (std::size_t i = 0; i < 3; ++i) {
      subscriptions_[i] = g_dbus_connection_signal_subscribe(
          bus, "org.freedesktop.Notifications", "org.freedesktop.Notifications", signals[i],
          "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_bus_signal, this,
          nullptr);
    }
  });
}

void DbusNotifier::on_signal(std::string_view name, void* parameters) {
  auto* params = static_cast<GVariant*>(parameters);
  guint32 id = 0;
  if (name == "ActivationToken" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const gchar* token = nullptr;
    g_variant_get(params, "(u&s)", &id, &token);
    std::lock_guard lock(ids_mutex_);
    // Only for toasts of ours: the signal goes to every client of the server.
    auto known = std::find_if(activation_ids_.begin(), activation_ids_.end(),
                              [id](const auto& e) { return e.first == id; });
    if (known != activation_ids_.end()) remember(tokens_, id, std::string(token));
  } else if (name == "ActionInvoked" && g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
    const gchar* action = nullptr;
    g_variant_get(params, "(u&s)", &id, &action);
    if (g_strcmp0(action, "default") == 0) report(ToastActivation::Kind::kClicked, id);
  } else if (name == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    guint32 reason = 0;
    g_variant_get(params, "(uu)", &id, &reason);
    report(ToastActivation::Kind::kClosed, id);
  }
}

void DbusNotifier::report(ToastActivation::Kind kind, std::uint32_t id) {
  ToastActivation activation{kind, {}, {}};
  ToastActivated handler;
  {
    std::lock_guard lock(ids_mutex_);
    auto ours = kind == ToastActivation::Kind::kClosed ? take(activation_ids_, id) : [&] {
      auto it = std::find_if(activation_ids_.begin(), activation_ids_.end(),
                             [id](const auto& e) { return e.first == id; });
      return it == activation_ids_.end() ? std::nullopt : std::optional(it->second);
    }();
    auto token = take(tokens_, id);
    if (!ours) return;
    activation.activation_id = std::move(*ours);
    activation.activation_token = token.value_or("");
    handler = handler_;
  }
  if (handler) handler(activation);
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
  auto it = std::find_if(replace_ids_.begin(), replace_ids_.end(),
                         [&](const auto& e) { return e.first == key; });
  return it == replace_ids_.end() ? 0 : it->second;
}

void DbusNotifier::remember_id(const std::string& key, unsigned id,
                               const std::string& activation_id) {
  std::lock_guard lock(ids_mutex_);
  if (!key.empty()) remember(replace_ids_, key, static_cast<std::uint32_t>(id));
  // A replaced toast keeps its server id: its clicks are the newer one's from now on.
  if (activation_id.empty()) {
    std::erase_if(activation_ids_, [id](const auto& e) { return e.first == id; });
  } else {
    remember(activation_ids_, static_cast<std::uint32_t>(id), activation_id);
  }
}

std::expected<void, std::string> DbusNotifier::show(const Toast& toast,
                                                    std::string_view sender_id) {
  write_icon_once();
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return std::unexpected(take_error(error, "no session bus"));
  subscribe_once(bus);
  const Capabilities caps = server_capabilities(bus);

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
  if (caps.markup) {
    gchar* escaped = g_markup_escape_text(body, -1);
    g_free(body);
    body = escaped;
  }
  const guint32 replaces = replaced_id(toast.replace_key);
  // A click on the toast itself is the "default" action; most servers show no label for it.
  const bool clickable = caps.actions && !toast.activation_id.empty();
  const gchar* actions[] = {"default", "열기", nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susss^asa{sv}i)", app_name_.c_str(), replaces, icon_uri_.c_str(), title, body,
                    clickable ? actions : actions + 2, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_free(title);
  g_free(body);
  g_object_unref(bus);
  if (!reply) return std::unexpected(take_error(error, "Notify failed"));
  guint32 id = 0;
  g_variant_get(reply, "(u)", &id);
  g_variant_unref(reply);
  remember_id(toast.replace_key, id, clickable ? toast.activation_id : std::string());
  return {};
}

}  // namespace ombrel::platform
