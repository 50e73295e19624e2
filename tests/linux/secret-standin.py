#!/usr/bin/python3
# A Secret Service stand-in on the session bus, for the store's tests of keyrings that do not
# answer at once:  secret-standin.py MODE LOG
#   stall    owns the service's name and never answers a call;
#   prompt   the default collection is locked and shows its stored item as locked (as
#            gnome-keyring does); an unlock or a write asks through a prompt that stays open until
#            it is dismissed;
#   dismiss  the same, but every prompt is dismissed at once (the user closed the dialog);
#   hidden   locked as KeePassXC is: searches show nothing, the collection says Locked, and every
#            prompt is dismissed at once.
# Each method called is appended to LOG as "Interface.Method", one a line.
import sys

from gi.repository import Gio, GLib

mode, log_path = sys.argv[1], sys.argv[2]
BASE = "/org/freedesktop/secrets"
COLLECTION = BASE + "/collection/login"
ITEM = COLLECTION + "/1"
ITEM_ATTRIBUTES = {"xdg:schema": "app.ombrel.desktop.Credential",
                   "target": "session.app.ombrel.desktop"}

XML = """
<node>
 <interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession"><arg direction="in" type="s"/><arg direction="in" type="v"/>
   <arg direction="out" type="v"/><arg direction="out" type="o"/></method>
  <method name="CreateCollection"><arg direction="in" type="a{sv}"/><arg direction="in" type="s"/>
   <arg direction="out" type="o"/><arg direction="out" type="o"/></method>
  <method name="SearchItems"><arg direction="in" type="a{ss}"/>
   <arg direction="out" type="ao"/><arg direction="out" type="ao"/></method>
  <method name="Unlock"><arg direction="in" type="ao"/>
   <arg direction="out" type="ao"/><arg direction="out" type="o"/></method>
  <method name="Lock"><arg direction="in" type="ao"/>
   <arg direction="out" type="ao"/><arg direction="out" type="o"/></method>
  <method name="GetSecrets"><arg direction="in" type="ao"/><arg direction="in" type="o"/>
   <arg direction="out" type="a{o(oayays)}"/></method>
  <method name="ReadAlias"><arg direction="in" type="s"/><arg direction="out" type="o"/></method>
  <method name="SetAlias"><arg direction="in" type="s"/><arg direction="in" type="o"/></method>
  <property name="Collections" type="ao" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Collection">
  <method name="Delete"><arg direction="out" type="o"/></method>
  <method name="SearchItems"><arg direction="in" type="a{ss}"/><arg direction="out" type="ao"/></method>
  <method name="CreateItem"><arg direction="in" type="a{sv}"/><arg direction="in" type="(oayays)"/>
   <arg direction="in" type="b"/><arg direction="out" type="o"/><arg direction="out" type="o"/></method>
  <property name="Items" type="ao" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Locked" type="b" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Item">
  <method name="Delete"><arg direction="out" type="o"/></method>
  <method name="GetSecret"><arg direction="in" type="o"/><arg direction="out" type="(oayays)"/></method>
  <method name="SetSecret"><arg direction="in" type="(oayays)"/></method>
  <property name="Locked" type="b" access="read"/>
  <property name="Attributes" type="a{ss}" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
 </interface>
 <interface name="org.freedesktop.Secret.Session">
  <method name="Close"/>
 </interface>
 <interface name="org.freedesktop.Secret.Prompt">
  <method name="Prompt"><arg direction="in" type="s"/></method>
  <method name="Dismiss"/>
  <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
 </interface>
</node>
"""
NO_PATH = GLib.Variant("o", "/")
NO_PATHS = GLib.Variant("ao", [])
INFO = Gio.DBusNodeInfo.new_for_xml(XML)
counter = [0]


def log(entry):
    with open(log_path, "a") as f:
        f.write(entry + "\n")


def interface(name):
    return INFO.lookup_interface(name)


def new_path(kind):
    counter[0] += 1
    return "%s/%s/%d" % (BASE, kind, counter[0])


def complete(conn, path, result):
    conn.emit_signal(None, path, "org.freedesktop.Secret.Prompt", "Completed",
                     GLib.Variant("(bv)", (True, result)))
    return False


# `result`: what a dismissed prompt completes with, of the type its operation gives.
def new_prompt(conn, result):
    path = new_path("prompt")
    done = [False]

    def call(conn, sender, obj, iface, method, params, invocation):
        log(iface + "." + method)
        invocation.return_value(None)
        if done[0]:
            return
        if method == "Dismiss" or mode != "prompt":
            done[0] = True
            GLib.idle_add(complete, conn, path, result)

    conn.register_object(path, interface("org.freedesktop.Secret.Prompt"), call, None, None)
    return path


def matches(attributes):
    return all(ITEM_ATTRIBUTES.get(k) == v for k, v in attributes.items())


def service_call(conn, sender, obj, iface, method, params, invocation):
    log(iface + "." + method)
    args = params.unpack()
    if method == "OpenSession" and args[0] != "plain":
        invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "plain only")
    elif method == "OpenSession":
        path = new_path("session")
        conn.register_object(path, interface("org.freedesktop.Secret.Session"),
                             lambda *a: a[-1].return_value(None), None, None)
        invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), path)))
    elif method == "SearchItems":
        locked = [ITEM] if mode != "hidden" and matches(args[0]) else []
        invocation.return_value(GLib.Variant("(aoao)", ([], locked)))
    elif method == "Unlock":
        invocation.return_value(GLib.Variant("(aoo)", ([], new_prompt(conn, NO_PATHS))))
    elif method == "CreateCollection":
        invocation.return_value(GLib.Variant("(oo)", ("/", new_prompt(conn, NO_PATH))))
    elif method == "Lock":
        invocation.return_value(GLib.Variant("(aoo)", (args[0], "/")))
    elif method == "GetSecrets":
        invocation.return_value(GLib.Variant("(a{o(oayays)})", ({},)))
    elif method == "ReadAlias":
        invocation.return_value(GLib.Variant("(o)", (COLLECTION if args[0] == "default" else "/",)))
    else:
        invocation.return_value(None)


def collection_call(conn, sender, obj, iface, method, params, invocation):
    log(iface + "." + method)
    if method == "CreateItem":
        invocation.return_value(GLib.Variant("(oo)", ("/", new_prompt(conn, NO_PATH))))
    elif method == "SearchItems":
        invocation.return_value(GLib.Variant("(ao)", ([],)))
    else:
        invocation.return_value(GLib.Variant("(o)", (new_prompt(conn, NO_PATHS),)))


def item_call(conn, sender, obj, iface, method, params, invocation):
    log(iface + "." + method)
    if method == "Delete":
        invocation.return_value(GLib.Variant("(o)", (new_prompt(conn, NO_PATHS),)))
    else:
        invocation.return_dbus_error("org.freedesktop.Secret.Error.IsLocked", "locked")


def properties(values):
    def get(conn, sender, obj, iface, name):
        return values[name]
    return get


def on_bus(conn, name):
    if mode == "stall":
        # Every call to us is taken in and never answered.
        def swallow(conn, message, incoming):
            if incoming and message.get_message_type() == Gio.DBusMessageType.METHOD_CALL:
                log("stalled " + (message.get_interface() or "") + "." + (message.get_member() or ""))
                return None
            return message
        conn.add_filter(swallow)
        return
    conn.register_object(BASE, interface("org.freedesktop.Secret.Service"), service_call,
                         properties({"Collections": GLib.Variant("ao", [COLLECTION])}), None)
    collection = properties({"Items": GLib.Variant("ao", [] if mode == "hidden" else [ITEM]),
                             "Label": GLib.Variant("s", "Login"),
                             "Locked": GLib.Variant("b", True),
                             "Created": GLib.Variant("t", 0),
                             "Modified": GLib.Variant("t", 0)})
    # The collection is also reached through its alias's path, as libsecret writes to it.
    for path in (COLLECTION, BASE + "/aliases/default"):
        conn.register_object(path, interface("org.freedesktop.Secret.Collection"),
                             collection_call, collection, None)
    if mode != "hidden":
        conn.register_object(ITEM, interface("org.freedesktop.Secret.Item"), item_call,
                             properties({"Locked": GLib.Variant("b", True),
                                         "Attributes": GLib.Variant("a{ss}", ITEM_ATTRIBUTES),
                                         "Label": GLib.Variant("s", "session"),
                                         "Created": GLib.Variant("t", 0),
                                         "Modified": GLib.Variant("t", 0)}), None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                 on_bus, None, lambda *a: sys.exit(1))
GLib.MainLoop().run()
