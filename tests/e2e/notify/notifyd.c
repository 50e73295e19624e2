/* A stand-in notification server for the end-to-end test: owns org.freedesktop.Notifications
 * on the session bus and appends one JSON line per Notify call to a file.
 *   notifyd OUT-FILE READY-FILE [TRAY-FILE]
 * With TRAY-FILE it is a StatusNotifier host as well: it owns org.kde.StatusNotifierWatcher and
 * appends each registered item's Id, Title and tooltip title, as a host reads them, to TRAY-FILE.
 * With NOTIFYD_CLICK_FILE in the environment it offers actions and stands in for the user: on
 * SIGUSR1 it clicks the notification whose id that file holds (ActivationToken, then
 * ActionInvoked "default", then NotificationClosed, as servers do); on SIGUSR2 another client
 * of the bus sends the same ActionInvoked, which no program may take for a click.
 */
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

/* Serves one or two well-known names on the session bus from a single main loop and logs what
   clients send as JSON lines. For each name GLib first calls the bus callback, which registers the
   object, and then the name callback; on_name creates the ready file. on_call logs a notification
   and answers with its id, while on_watcher_call answers a tray item and then reads its
   properties, which on_item_properties logs. The two Unix signal handlers send click signals for
   the id read from click_path. Losing either name ends the process. */
static const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "</interface></node>";

/* GDBus checks calls against this text before on_watcher_call and on_watcher_property run, so an
   unknown method or a wrong argument type never reaches them. A method added here needs its own
   branch there. */
static const char kWatcherIntrospection[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

/* Stays NULL without a third argument. on_item_properties opens it unchecked, which holds because
   the watcher object that leads there is registered just when the argument is given. */
static const char* tray_path;
static const char* out_path;
static const char* ready_path;
/* Starts at 1 because 0 in a Notify call means that nothing is replaced, and clicked_id returns 0
   when it has no id. */
static guint next_id = 1;
/* NULL when the variable is unset. It decides both whether "actions" is advertised and whether the
   signal handlers that read the file are installed. */
static const char* click_path;
/* Set by on_bus for on_click, which gets no connection of its own; a SIGUSR1 must therefore come
   after on_bus, as it does once the ready file exists. */
static GDBusConnection* server_bus;

/* A JSON string literal for UTF-8 text. */
static void put_string(GString* s, const char* text) {
  g_string_append_c(s, '"');
  for (const char* p = text; *p; ++p) {
    unsigned char c = (unsigned char)*p;
    if (c == '"' || c == '\\')
      g_string_append_printf(s, "\\%c", c);
    else if (c < 0x20)
      g_string_append_printf(s, "\\u%04x", c);
    else
      g_string_append_c(s, (char)c);
  }
  g_string_append_c(s, '"');
}

/* Handles the three methods of kIntrospection. GDBus turns away other names and wrong argument
   types, so whatever passes the first two tests is a Notify call with the exact type unpacked
   below. */
static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                    const gchar* iface, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* inv, gpointer data) {
  (void)bus, (void)sender, (void)path, (void)iface, (void)data;
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar* caps[] = {"body", "body-markup", "sound", NULL};
    const gchar* with_actions[] = {"actions", "body", "body-markup", "sound", NULL};
    /* "^as" builds the array from a C list that ends in NULL, so both lists need that last entry. */
    g_dbus_method_invocation_return_value(inv,
                                          g_variant_new("(^as)", click_path ? with_actions : caps));
    return;
  }
  if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(inv,
                                          g_variant_new("(ssss)", "e2e", "ombrel", "1", "1.2"));
    return;
  }
  const gchar *app, *icon, *summary, *body;
  guint replaces;
  gint timeout;
  GVariantIter* actions;
  GVariantIter* hints;
  /* The strings point into params and are not freed; the two iterators are allocated and are freed
     after the loops. */
  g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                &hints, &timeout);
  GString* line = g_string_new("{\"app\":");
  put_string(line, app);
  g_string_append(line, ",\"icon\":");
  put_string(line, icon);
  g_string_append(line, ",\"summary\":");
  put_string(line, summary);
  g_string_append(line, ",\"body\":");
  put_string(line, body);
  g_string_append(line, ",\"hints\":{");
  const gchar* key;
  GVariant* value;
  gboolean first = TRUE;
  /* key is borrowed, but value is a new reference in each round. Leaving this loop early would
     need its own unref. */
  while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
    if (!first) g_string_append_c(line, ',');
    first = FALSE;
    put_string(line, key);
    g_string_append_c(line, ':');
    /* Strings and booleans are logged by value, any other hint by its type alone: a byte gives
       "y", and an image array does not fill the log with its pixels. */
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      put_string(line, g_variant_get_string(value, NULL));
    else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
      g_string_append(line, g_variant_get_boolean(value) ? "true" : "false");
    else
      put_string(line, g_variant_get_type_string(value));
    g_variant_unref(value);
  }
  g_string_append(line, "},\"actions\":[");
  const gchar* action;
  first = TRUE;
  /* The array is logged flat, in the order sent, so an action's key and its label are two
     neighbouring entries: "default","Open". */
  while (g_variant_iter_next(actions, "&s", &action)) {
    if (!first) g_string_append_c(line, ',');
    first = FALSE;
    put_string(line, action);
  }
  /* As servers do: an update keeps its id, anything else gets a new one. */
  const guint id = replaces ? replaces : next_id++;
  /* With next_id at 1, a call with replaces 0 gets id 1 and leaves next_id at 2; a following call
     with replaces 1 gets id 1 again and next_id stays at 2. */
  g_string_append_printf(line, "],\"replaces\":%u,\"id\":%u}\n", replaces, id);
  g_variant_iter_free(actions);
  g_variant_iter_free(hints);
  /* The line is written before the reply goes out, so a client that has its id can count on the
     write having been tried. */
  FILE* f = fopen(out_path, "a");
  if (f) {
    fputs(line->str, f);
    fclose(f);
  }
  g_string_free(line, TRUE);
  g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
}

/* No property handlers, since kIntrospection declares no properties. */
static const GDBusInterfaceVTable kVtable = {on_call, NULL, NULL, {0}};

/* Reads the file anew for each signal, so a test can change the id between clicks. "7\n" gives 7;
   a file that cannot be read, or text without a leading number, gives 0. */
static guint clicked_id(void) {
  gchar* text = NULL;
  if (!g_file_get_contents(click_path, &text, NULL, NULL)) return 0;
  const guint id = (guint)strtoul(text, NULL, 10);
  g_free(text);
  return id;
}

/* Broadcasts a signal on the given connection and takes over the floating params. The flush waits
   until the message is written; without it on_forged_click could drop its connection with the
   signal still queued. */
static void emit(GDBusConnection* bus, const char* signal, GVariant* params) {
  g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", signal, params, NULL);
  g_dbus_connection_flush_sync(bus, NULL, NULL);
}

static gboolean on_click(gpointer data) {
  (void)data;
  const guint id = clicked_id();
  /* The token goes first so that a client already holds it when the action arrives and it raises
     its window. */
  emit(server_bus, "ActivationToken", g_variant_new("(us)", id, "e2e-click-token"));
  emit(server_bus, "ActionInvoked", g_variant_new("(us)", id, "default"));
  emit(server_bus, "NotificationClosed", g_variant_new("(uu)", id, 2u));
  /* Keeps the handler installed for the next SIGUSR1. */
  return G_SOURCE_CONTINUE;
}

/* The same signal from a client that is not the server. */
static gboolean on_forged_click(gpointer data) {
  (void)data;
  /* A private connection is needed here: g_bus_get_sync would return the shared one, which has the
     server's own unique name. Path, interface and arguments match those of on_click, so the sender
     is what tells the two apart. */
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, NULL, NULL);
  GDBusConnection* other =
      g_dbus_connection_new_for_address_sync(address,
                                             G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION,
                                             NULL, NULL, NULL);
  g_free(address);
  if (!other) return G_SOURCE_CONTINUE;
  emit(other, "ActionInvoked", g_variant_new("(us)", clicked_id(), "default"));
  g_object_unref(other);
  return G_SOURCE_CONTINUE;
}

/* Runs once the connection is up but before the name is requested. Registering the object here
   means that a call sent to the name finds it in place. */
static void on_bus(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = data;
  server_bus = bus;
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                    &kVtable, NULL, NULL, NULL);
}

/* A host reads the item's properties once it is registered. */
static void on_item_properties(GObject* source, GAsyncResult* result, gpointer data) {
  gchar* item = data;
  GError* error = NULL;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  GString* line = g_string_new("{\"item\":");
  put_string(line, item);
  if (!reply) {
    g_string_append(line, ",\"error\":");
    put_string(line, error->message);
    g_error_free(error);
  } else {
    /* The reply has type "(a{sv})", so child 0 is the dictionary. The strings looked up below
       point into it, so it is released after they are copied to the line. */
    GVariant* props = g_variant_get_child_value(reply, 0);
    const gchar* text = NULL;
    /* A property that is missing or of another type leaves its key out of the line, which differs
       from an empty string logged as "". */
    if (g_variant_lookup(props, "Id", "&s", &text)) {
      g_string_append(line, ",\"id\":");
      put_string(line, text);
    }
    if (g_variant_lookup(props, "Title", "&s", &text)) {
      g_string_append(line, ",\"title\":");
      put_string(line, text);
    }
    /* The lookup checks the full type, so the unpacking below cannot meet another shape. The NULLs
       skip the icon name and pixmaps, and tip_title is valid until tooltip is released. */
    GVariant* tooltip = g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
    if (tooltip) {
      const gchar *tip_title, *tip_body;
      g_variant_get(tooltip, "(&s@a(iiay)&s&s)", NULL, NULL, &tip_title, &tip_body);
      g_string_append(line, ",\"tooltip\":");
      put_string(line, tip_title);
      g_variant_unref(tooltip);
    }
    g_variant_unref(props);
    g_variant_unref(reply);
  }
  g_string_append(line, "}\n");
  FILE* f = fopen(tray_path, "a");
  if (f) {
    fputs(line->str, f);
    fclose(f);
  }
  g_string_free(line, TRUE);
  g_free(item);
}

static void on_watcher_call(GDBusConnection* bus, const gchar* sender, const gchar* path,
                            const gchar* iface, const gchar* method, GVariant* params,
                            GDBusMethodInvocation* inv, gpointer data) {
  (void)path, (void)iface, (void)data;
  const gchar* arg;
  g_variant_get(params, "(&s)", &arg);
  /* The other declared method registers a host, which needs no more than an empty reply. */
  if (g_strcmp0(method, "RegisterStatusNotifierItem") != 0) {
    g_dbus_method_invocation_return_value(inv, NULL);
    return;
  }
  /* An object path on the caller's connection, or a bus name with the usual path. */
  const gboolean is_path = arg[0] == '/';
  /* From sender ":1.7", the argument "/tray/1" gives ":1.7/tray/1"; the argument
     "org.example.Item" gives "org.example.Item/StatusNotifierItem". */
  const gchar* service = is_path ? sender : arg;
  const gchar* object = is_path ? arg : "/StatusNotifierItem";
  gchar* item = g_strconcat(service, object, NULL);
  g_dbus_connection_emit_signal(bus, NULL, "/StatusNotifierWatcher",
                                "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                g_variant_new("(s)", item), NULL);
  /* The reply goes out before the properties are asked for, and that call does not block, so an
     item that waits for its registration to return is free to answer. on_item_properties frees the
     item string. */
  g_dbus_method_invocation_return_value(inv, NULL);
  g_dbus_connection_call(bus, service, object, "org.freedesktop.DBus.Properties", "GetAll",
                         g_variant_new("(s)", "org.kde.StatusNotifierItem"),
                         G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 5000, NULL,
                         on_item_properties, item);
}

/* This process is itself the host, so the host property is true without any
   RegisterStatusNotifierHost call. The last return serves RegisteredStatusNotifierItems, the one
   declared property left. */
static GVariant* on_watcher_property(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                     const gchar* iface, const gchar* name, GError** error,
                                     gpointer data) {
  (void)bus, (void)sender, (void)path, (void)iface, (void)error, (void)data;
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(NULL, 0);
}

static const GDBusInterfaceVTable kWatcherVtable = {
    on_watcher_call, on_watcher_property, NULL, {0}};

/* Does for the watcher name what on_bus does for the notification name, with its own node info as
   data. */
static void on_watcher_bus(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)name;
  GDBusNodeInfo* info = data;
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0],
                                    &kWatcherVtable, NULL, NULL, NULL);
}

/* Does nothing, as readiness is reported by on_name alone. */
static void on_watcher_name(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
}

/* Runs after on_bus, once the name is owned, so when the ready file appears Notify calls can
   already be served. */
static void on_name(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  FILE* f = fopen(ready_path, "w");
  if (f) fclose(f);
}

/* Shared by both names. GLib calls it when another process holds the name, when the bus cannot be
   reached and when the connection closes later, so the process does not outlive its session bus. */
static void on_lost(GDBusConnection* bus, const gchar* name, gpointer data) {
  (void)bus, (void)name, (void)data;
  fprintf(stderr, "notifyd: could not own the name\n");
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  out_path = argv[1];
  ready_path = argv[2];
  if (argc == 4) {
    tray_path = argv[3];
    /* The node info is handed to on_watcher_bus as data and must stay allocated until that runs,
       so it is not released here. */
    GDBusNodeInfo* watcher = g_dbus_node_info_new_for_xml(kWatcherIntrospection, NULL);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_watcher_bus, on_watcher_name, on_lost, watcher, NULL);
  }
  click_path = g_getenv("NOTIFYD_CLICK_FILE");
  if (click_path) {
    /* GLib runs these handlers from the main loop and not inside the Unix signal, which is why
       they may allocate, read files and use the bus. */
    g_unix_signal_add(SIGUSR1, on_click, NULL);
    g_unix_signal_add(SIGUSR2, on_forged_click, NULL);
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, info, NULL);
  /* The names are requested and the callbacks run from this loop; nothing quits it, so the process
     ends through on_lost or a signal. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
