/* A dock's ear for the end-to-end test: records every launcher-entry count sent on the session
 * bus, and the title a tray item reports after each change of it, one JSON line each.
 *   launcherd OUT-FILE READY-FILE
 * Lines: {"kind":"launcher","sender":S,"path":P,"uri":U,"count":N,"visible":B}
 *        {"kind":"title","item":SENDER+PATH,"title":T} */
#include <gio/gio.h>
#include <stdio.h>

/* Subscribes to two session-bus signals from any sender and writes a JSON line for each to the
   file at out_path. on_update has all it needs in the signal and writes its line at once.
   on_new_title ignores the signal's arguments and asks the sender for the title, and on_title
   writes the line when the reply or an error comes. After start-up the callbacks run one at a time
   from the main loop, so the lines cannot mix. */
static const char* out_path;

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

/* Closes the JSON object, writes it and frees the line, so callers must not touch it afterwards.
   Closing the file for each record flushes it, so a reader sees the line while this process still
   runs. */
static void append(GString* line) {
  g_string_append(line, "}\n");
  FILE* f = fopen(out_path, "a");
  if (f) {
    fputs(line->str, f);
    fclose(f);
  }
  g_string_free(line, TRUE);
}

static void on_update(GDBusConnection* bus, const gchar* sender, const gchar* path,
                      const gchar* iface, const gchar* signal, GVariant* params, gpointer data) {
  (void)bus, (void)iface, (void)signal, (void)data;
  GString* line = g_string_new("{\"kind\":\"launcher\",\"sender\":");
  put_string(line, sender);
  g_string_append(line, ",\"path\":");
  put_string(line, path);
  /* g_variant_get below needs the exact type, and a sender may put anything in a signal. A
     mismatch is recorded with the type that came, such as "(s)", in place of the uri. */
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv})"))) {
    g_string_append(line, ",\"error\":");
    put_string(line, g_variant_get_type_string(params));
    append(line);
    return;
  }
  const gchar* uri;
  GVariant* props;
  /* uri points into params and is not freed; props is a new reference, released below. */
  g_variant_get(params, "(&s@a{sv})", &uri, &props);
  g_string_append(line, ",\"uri\":");
  put_string(line, uri);
  gint64 count = 0;
  gboolean visible = FALSE;
  /* Typed lookups: a count sent as another type is recorded as missing. */
  if (g_variant_lookup(props, "count", "x", &count))
    g_string_append_printf(line, ",\"count\":%" G_GINT64_FORMAT, count);
  if (g_variant_lookup(props, "count-visible", "b", &visible))
    g_string_append_printf(line, ",\"visible\":%s", visible ? "true" : "false");
  g_variant_unref(props);
  append(line);
}

static void on_title(GObject* source, GAsyncResult* result, gpointer data) {
  gchar* item = data;
  GError* error = NULL;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  GString* line = g_string_new("{\"kind\":\"title\",\"item\":");
  put_string(line, item);
  if (!reply) {
    g_string_append(line, ",\"error\":");
    put_string(line, error->message);
    g_error_free(error);
  } else {
    GVariant* value = NULL;
    g_variant_get(reply, "(v)", &value);
    g_string_append(line, ",\"title\":");
    /* The "v" in a property reply can hold any type, so a title that is not a string is recorded
       as "". */
    put_string(line, g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(value, NULL)
                         : "");
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  append(line);
  g_free(item);
}

static void on_new_title(GDBusConnection* bus, const gchar* sender, const gchar* path,
                         const gchar* iface, const gchar* signal, GVariant* params, gpointer data) {
  (void)iface, (void)signal, (void)params, (void)data;
  /* The call does not block, so the title recorded is the one the item has when it answers: two
     quick changes may give two lines with the same title. The joined name, such as
     ":1.42/StatusNotifierItem", is a new string that on_title frees. */
  g_dbus_connection_call(bus, sender, path, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, NULL, on_title,
                         g_strconcat(sender, path, NULL));
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s OUT-FILE READY-FILE\n", argv[0]);
    return 2;
  }
  out_path = argv[1];
  GError* error = NULL;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  g_dbus_connection_signal_subscribe(bus, NULL, "com.canonical.Unity.LauncherEntry", "Update", NULL,
                                     NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_update, NULL, NULL);
  g_dbus_connection_signal_subscribe(bus, NULL, "org.kde.StatusNotifierItem", "NewTitle", NULL,
                                     NULL, G_DBUS_SIGNAL_FLAGS_NONE, on_new_title, NULL, NULL);
  /* The match rules are in place once the bus answers a round trip. */
  g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "GetId", NULL, NULL, G_DBUS_CALL_FLAGS_NONE,
                              5000, NULL, NULL);
  /* The empty file is the sign that listening has begun. It must come after both subscriptions, or
     a test that waits for it could send a signal too early to be recorded. */
  FILE* f = fopen(argv[2], "w");
  if (f) fclose(f);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
