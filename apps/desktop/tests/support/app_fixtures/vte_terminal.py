#!/usr/bin/python3
# A VTE terminal (the widget of GNOME Terminal and xfce4-terminal) for the insertion tests, in a window of
# its own that pastes the clipboard on Ctrl+Shift+V as those terminals do. Its shell prints a prompt, then
# writes what it is typed to the file named by the first argument (read back without accessibility) while the
# terminal echoes it on the screen. The second argument is the number of columns. Prints "ready <pid>" once
# the prompt shows.
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("Vte", "2.91")
from gi.repository import Gdk, GLib, Gtk, Vte  # noqa: E402

out, columns = sys.argv[1], int(sys.argv[2])
window = Gtk.Window(title="VoxQuill VTE fixture")
terminal = Vte.Terminal()
terminal.set_size(columns, 6)
window.add(terminal)


def on_key(_widget, event):
    mods = event.state & (Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK)
    if mods == Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK and event.keyval in (
        Gdk.KEY_V,
        Gdk.KEY_v,
    ):
        terminal.paste_clipboard()
        return True
    return False


terminal.connect("key-press-event", on_key)
announced = []


def on_contents(_terminal):
    column, _row = terminal.get_cursor_position()
    if not announced and column >= 2:
        announced.append(True)
        print("ready", os.getpid(), flush=True)


terminal.connect("contents-changed", on_contents)
window.connect("destroy", Gtk.main_quit)
script = "stty raw; printf '$ '; exec cat > '%s'" % out.replace("'", "'\\''")
terminal.spawn_async(Vte.PtyFlags.DEFAULT, None, ["/bin/sh", "-c", script], None, GLib.SpawnFlags.DEFAULT, None,
                     None, -1, None, None)
window.show_all()
terminal.grab_focus()
Gtk.main()
