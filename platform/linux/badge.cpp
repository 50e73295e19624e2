#include "platform/linux/badge.h"

#include <gio/gio.h>

#include <optional>
#include <utility>

namespace ombrel::platform {

// The session bus, reached once without waiting on the main thread: a count asked for before
// the connection is there goes out when it comes.
struct LauncherBadge::Bus {
  std::string uri;
  std::string path;
  GDBusConnection* connection = nullptr;
  guint object = 0;  // the entry's Query, for a dock that starts after a count was sent
  bool asked = false;
  bool failed = false;
  std::optional<std::uint32_t> pending;
  std::uint32_t count = 0;  // the last one sent

  ~Bus() {
    if (connection && object) g_dbus_connection_unregister_object(connection, object);
    if (connection) g_object_unref(connection);
  }

  GVariant* state() const {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "count",
                          g_variant_new_int64(static_cast<gint64>(count)));
    g_variant_builder_add(&properties, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
    return g_variant_new("(sa{sv})", uri.c_str(), &properties);
  }

  std::expected<void, std::string> send(std::uint32_t value) {
    count = value;
    GError* error = nullptr;
    // Queued for the bus's own thread: the main thread does not wait for it.
    const bool sent = g_dbus_connection_emit_signal(
        connection, nullptr, path.c_str(), kLauncherEntryInterface, "Update", state(), &error);
    if (sent) return {};
    std::string text = error ? error->message : "cannot send the launcher count";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
};

namespace {

constexpr char kEntryXml[] =
    "<node><interface name='com.canonical.Unity.LauncherEntry'>"
    "<method name='Query'><arg type='s' direction='out'/><arg type='a{sv}' direction='out'/>"
    "</method><signal name='Update'><arg type='s'/><arg type='a{sv}'/></signal>"
    "</interface></node>";

void on_query(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
              GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  const auto* bus = static_cast<const LauncherBadge::Bus*>(data);
  if (g_strcmp0(method, "Query") != 0) {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    return;
  }
  g_dbus_method_invocation_return_value(invocation, bus->state());
}

const GDBusInterfaceVTable kEntryVtable = {on_query, nullptr, nullptr, {nullptr}};

void export_entry(LauncherBadge::Bus& bus) {
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kEntryXml, nullptr);
  if (!info) return;
  // Without it the count still goes out with each change.
  bus.object = g_dbus_connection_register_object(
      bus.connection, bus.path.c_str(), info->interfaces[0], &kEntryVtable, &bus, nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* holder = static_cast<std::weak_ptr<LauncherBadge::Bus>*>(data);
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_finish(result, &error);
  if (error) g_error_free(error);
  if (auto bus = holder->lock()) {
    if (!connection) {
      bus->failed = true;
    } else {
      bus->connection = connection;
      connection = nullptr;
      export_entry(*bus);
      if (bus->pending) (void)bus->send(*bus->pending);
    }
    bus->pending.reset();
  }
  if (connection) g_object_unref(connection);
  delete holder;
}

}  // namespace

LauncherBadge::LauncherBadge(std::string desktop_id, AppIndicatorTrayHost& trays)
    : desktop_id_(std::move(desktop_id)), trays_(trays), bus_(std::make_shared<Bus>()) {
  bus_->uri = app_uri(desktop_id_);
  bus_->path = object_path(desktop_id_);
}

LauncherBadge::~LauncherBadge() = default;

std::string LauncherBadge::app_uri(const std::string& desktop_id) {
  return "application://" + desktop_id + ".desktop";
}

// Object paths take letters, digits and '_' only.
std::string LauncherBadge::object_path(const std::string& desktop_id) {
  std::string path = kLauncherEntryPathPrefix;
  for (const char c : desktop_id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    path += plain ? c : '_';
  }
  return path;
}

std::expected<void, std::string> LauncherBadge::do_show(const Badge& badge) {
  trays_.set_tooltips(badge.tooltip);
  if (bus_->connection) return bus_->send(badge.count);
  // No session bus: no dock either, so nothing is lost.
  if (bus_->failed) return {};
  bus_->pending = badge.count;
  if (!bus_->asked) {
    bus_->asked = true;
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new std::weak_ptr<Bus>(bus_));
  }
  return {};
}

}  // namespace ombrel::platform
