#!/usr/bin/python3
# An application on the accessibility bus whose tree no toolkit would give, for the tests that no application
# can hold up a paste or the learning watch: it shows a GTK window of its own (with GTK's accessibility bridge
# off, so that only the tree below is on the bus), registers with the AT-SPI registry by hand and answers the
# AT-SPI calls itself, as the second argument says:
#   malformed — its windows, children, parents and embedded plugs name connections that are no D-Bus names;
#   silent    — it answers no call at all;
#   slow      — it answers every call, a field's text included, 700 ms late;
#   loop      — its tree loops: an object is its own child and parent, and the window's grandchild;
#   deep      — its tree is 10,000 objects deep, each one focused and showing, the deepest an entry.
# Once registered and shown it writes its process id to the file named by the first argument and prints
# "ready <pid>".
import os
import sys

os.environ["NO_AT_BRIDGE"] = "1"

import gi  # noqa: E402

gi.require_version("Gtk", "3.0")
from gi.repository import Gio, GLib, Gtk  # noqa: E402

out, mode = sys.argv[1], sys.argv[2]
ROOT = "/org/a11y/atspi/accessible/root"
REGISTRY = "org.a11y.atspi.Registry"
DEPTH = 10000
SLOW_MS = 700

ACTIVE, EDITABLE, ENABLED, FOCUSABLE, FOCUSED, SENSITIVE, SHOWING, SINGLE_LINE, VISIBLE = (
    1, 7, 8, 11, 12, 24, 25, 26, 30)
ROLE_APPLICATION, ROLE_FRAME, ROLE_PANEL, ROLE_ENTRY = 75, 23, 39, 79


def bits(*states):
    word = 0
    for s in states:
        word |= 1 << s
    return [word, 0]


WINDOW_STATES = bits(ACTIVE, ENABLED, SENSITIVE, SHOWING, VISIBLE)
FOCUSED_STATES = bits(ENABLED, SENSITIVE, SHOWING, VISIBLE, FOCUSABLE, FOCUSED)
ENTRY_STATES = bits(ENABLED, SENSITIVE, SHOWING, VISIBLE, FOCUSABLE, FOCUSED, EDITABLE, SINGLE_LINE)
BAD = ["bad", "no such name", "org..nothing", ":1.", "-1"]


class Tree:
    """Children, parent, states, role and interfaces of each path, as the mode has them."""

    def __init__(self, me):
        self.me = me

    def node(self, path):
        if mode == "malformed":
            return self.malformed(path)
        if mode == "loop":
            return self.loop(path)
        if mode == "deep":
            return self.deep(path)
        return self.plain(path)

    def plain(self, path):
        if path == ROOT:
            return [("", "/w")], ("", ROOT), bits(), ROLE_APPLICATION, False
        if path == "/w":
            return [("", "/w/entry")], ("", ROOT), WINDOW_STATES, ROLE_FRAME, False
        return [], ("", "/w"), ENTRY_STATES, ROLE_ENTRY, True

    def malformed(self, path):
        if path == ROOT:
            kids = [(name, "/w%d" % i) for i, name in enumerate(BAD)] + [("", "/w")]
            return kids, ("bad", ROOT), bits(), ROLE_APPLICATION, False
        if path == "/w":
            kids = [(name, "/w/c%d" % i) for i, name in enumerate(BAD)] + [("", "/w/socket")]
            return kids, ("bad", ROOT), WINDOW_STATES, ROLE_FRAME, False
        if path == "/w/socket":  # a childless object that does not show: asked for an embedded plug
            return [], ("bad", "/w"), bits(ENABLED), ROLE_PANEL, False
        return [("bad", path + "/x")], ("bad", "/w"), FOCUSED_STATES, ROLE_ENTRY, True

    def loop(self, path):
        if path == ROOT:
            return [("", "/w")], ("", "/a"), bits(), ROLE_APPLICATION, False
        if path == "/w":
            return [("", "/a")], ("", "/a"), WINDOW_STATES, ROLE_FRAME, False
        return [("", "/a"), ("", "/w"), ("", "/a")], ("", "/a"), FOCUSED_STATES, ROLE_PANEL, False

    def deep(self, path):
        if path == ROOT:
            return [("", "/w")], ("", ROOT), bits(), ROLE_APPLICATION, False
        if path == "/w":
            return [("", "/d/0")], ("", ROOT), WINDOW_STATES, ROLE_FRAME, False
        try:
            n = int(path.rsplit("/", 1)[1])
        except ValueError:
            n = DEPTH
        parent = ("", "/w") if n == 0 else ("", "/d/%d" % (n - 1))
        if n + 1 >= DEPTH:
            return [], parent, ENTRY_STATES, ROLE_ENTRY, True
        return [("", "/d/%d" % (n + 1))], parent, FOCUSED_STATES, ROLE_PANEL, False


def reply_body(tree, message):
    """The body of the answer to a call, or None for an error answer."""
    iface, member, path = message.get_interface(), message.get_member(), message.get_path()
    args = message.get_body()
    kids, parent, states, role, text = tree.node(path)
    if iface == "org.freedesktop.DBus.Properties" and member == "Get":
        name = args.unpack()[1]
        if name == "Parent":
            return GLib.Variant("(v)", (GLib.Variant("(so)", parent),))
        if name == "ChildCount":
            return GLib.Variant("(v)", (GLib.Variant("i", len(kids)),))
        if name == "CaretOffset":
            return GLib.Variant("(v)", (GLib.Variant("i", 4),))
        if name in ("Name", "Description", "ToolkitName", "Version", "AtspiVersion"):
            return GLib.Variant("(v)", (GLib.Variant("s", "hostile"),))
        return None
    if iface == "org.a11y.atspi.Accessible":
        if member == "GetChildren":
            return GLib.Variant("(a(so))", (kids,))
        if member == "GetChildAtIndex":
            i = args.unpack()[0]
            if mode == "malformed":
                return GLib.Variant("((so))", (("bad", "/plug"),))
            return GLib.Variant("((so))", (kids[i] if 0 <= i < len(kids) else ("", "/org/a11y/atspi/null"),))
        if member == "GetState":
            return GLib.Variant("(au)", (states,))
        if member == "GetRole":
            return GLib.Variant("(u)", (role,))
        if member == "GetInterfaces":
            names = ["org.a11y.atspi.Accessible"]
            if text:
                names += ["org.a11y.atspi.Text", "org.a11y.atspi.EditableText"]
            if path == ROOT:
                names.append("org.a11y.atspi.Application")
            return GLib.Variant("(as)", (names,))
        if member == "GetAttributes":
            return GLib.Variant("(a{ss})", ({"toolkit": "hostile"},))
        if member == "GetIndexInParent":
            return GLib.Variant("(i)", (0,))
        return None
    if iface == "org.a11y.atspi.Text":
        if member == "GetText":
            return GLib.Variant("(s)", ("text",))
        if member == "GetNSelections":
            return GLib.Variant("(i)", (0,))
        if member == "GetSelection":
            return GLib.Variant("(ii)", (0, 0))
        return None
    if iface == "org.a11y.atspi.Application" and member == "GetApplicationBusAddress":
        return GLib.Variant("(s)", ("",))
    if iface == "org.a11y.atspi.Application" and member == "GetLocale":
        return GLib.Variant("(s)", ("C",))
    return None


withheld = []  # the calls a silent application never answers, kept so that none is answered by dropping it


def main():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
             Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
    tree = Tree(conn.get_unique_name())

    def answer(message):
        body = reply_body(tree, message)
        if body is None:
            reply = message.new_method_error_literal("org.freedesktop.DBus.Error.UnknownMethod", "no such call")
        else:
            reply = message.new_method_reply()
            reply.set_body(body)
        conn.send_message(reply, Gio.DBusSendMessageFlags.NONE)
        return False

    def on_message(_conn, message, incoming):
        if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
            return message
        if message.get_interface() == "org.freedesktop.DBus.Peer":
            return message
        if mode == "silent":
            withheld.append(message)
        elif mode == "slow":
            GLib.timeout_add(SLOW_MS, answer, message)
        else:
            answer(message)
        return None

    conn.add_filter(on_message)
    conn.call_sync(REGISTRY, ROOT, "org.a11y.atspi.Socket", "Embed",
                   GLib.Variant("((so))", ((conn.get_unique_name(), ROOT),)), GLib.VariantType("((so))"),
                   Gio.DBusCallFlags.NONE, 5000, None)

    window = Gtk.Window(title="VoxQuill hostile accessibility fixture")
    window.add(Gtk.Entry())
    window.resize(320, 80)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def announce():
        with open(out + ".part", "w", encoding="utf-8") as f:
            f.write(str(os.getpid()))
        os.replace(out + ".part", out)
        print("ready", os.getpid(), flush=True)
        return False

    GLib.idle_add(announce)
    Gtk.main()


main()
