// A small GTK3 application with the kinds of text fields the insertion tests paste into and send from:
//   entry     a one-line GtkEntry;
//   chat      a GtkEntry emptied by Return (a chat box);
//   view      a multi-line GtkTextView: Return breaks the line, Ctrl+Return empties it (a mail body);
//   terminal  a GtkTextView with the terminal role that pastes only on Ctrl+Shift+V (Ctrl+V is swallowed);
//   button    a GtkButton: a focusable element that takes no text.
// It is driven by lines on standard input and answers each with one line on standard output:
//   focus <field>          present the window and focus the field; answers once the window is in front
//                          (at most 5 s)                                   → "ok" / "not in front"
//   text <field> <caret> <text...>  set the field's text, caret at a character offset → "ok"
//   get <field>            → the field's text with line breaks as "\n"
//   own-clipboard          own the CLIPBOARD with text/html and image/png only → "ok"
//   clipboard-text <text...>  own the CLIPBOARD with that text               → "ok"
//   get-clipboard          the CLIPBOARD's text as its owner sends it      → the text, "<none>" without one
//   own-clipboard-silent <n>  own the CLIPBOARD from a bare X window that lists n types (image/x-silent-1 …)
//                          and never sends any of them, as a hung or careless owner does → "ok"
//   own-clipboard-mute     own the CLIPBOARD from that bare window and answer nothing, its list of types
//                          included → "ok"
//   own-primary <n>        own the PRIMARY selection with a text of n bytes ('x'); GTK sends one of more
//                          than 256 KiB in pieces (INCR)                   → "ok"
//   quit-on-paste          exit as soon as a paste key reaches the window    → "ok"
//   paste-delay <ms|never> the entry and the view handle Ctrl+V that much later (reading the clipboard only
//                          then, as a slow application does), or never; 0 at once again → "ok"
//   labels <n>             add n labels to the window (a large accessibility tree) → "ok"
//   stamps                 when a field last saw a Ctrl+V key press and when the entry's text last changed,
//                          in microseconds of the monotonic clock (0: never) → "<key> <changed>"
// Once its window is mapped it prints "ready <pid>".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

GtkWidget* g_window = nullptr;
std::map<std::string, GtkWidget*> g_fields;
bool g_quit_on_paste = false;
// How much later the entry and the view handle Ctrl+V: 0 at once, negative never.
int g_paste_delay_ms = 0;
// When a field last saw Ctrl+V and when the entry's text last changed (g_get_monotonic_time, 0: never).
gint64 g_paste_key_us = 0;
gint64 g_entry_changed_us = 0;

const char HTML[] = "<p>fixture <b>html</b></p>";
const unsigned char PNG[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0,
                             0,    13,  'I', 'H', 'D',  'R',  0,    1,    2};

void reply(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

std::string text_of(GtkWidget* w) {
  if (GTK_IS_ENTRY(w)) return gtk_entry_get_text(GTK_ENTRY(w));
  if (!GTK_IS_TEXT_VIEW(w)) return "";
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
  GtkTextIter s, e;
  gtk_text_buffer_get_bounds(b, &s, &e);
  gchar* t = gtk_text_buffer_get_text(b, &s, &e, FALSE);
  std::string out = t;
  g_free(t);
  return out;
}

void set_text(GtkWidget* w, const std::string& text, int caret) {
  if (GTK_IS_ENTRY(w)) {
    gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
    gtk_editable_set_position(GTK_EDITABLE(w), caret);
    return;
  }
  if (!GTK_IS_TEXT_VIEW(w)) return;
  GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
  gtk_text_buffer_set_text(b, text.c_str(), -1);
  GtkTextIter at;
  gtk_text_buffer_get_iter_at_offset(b, &at, caret);
  gtk_text_buffer_place_cursor(b, &at);
}

void serve(GtkClipboard*, GtkSelectionData* sd, guint info, gpointer) {
  if (info == 0)
    gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, reinterpret_cast<const guchar*>(HTML),
                           sizeof HTML - 1);
  else
    gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, PNG, sizeof PNG);
}
void cleared(GtkClipboard*, gpointer) {}

gboolean on_key(GtkWidget* w, GdkEventKey* ev, gpointer) {
  const guint mods = ev->state & (GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK);
  const guint key = gdk_keyval_to_lower(ev->keyval);
  if (key == GDK_KEY_v && (mods & GDK_CONTROL_MASK)) g_paste_key_us = g_get_monotonic_time();
  if (g_quit_on_paste && key == GDK_KEY_v && (mods & GDK_CONTROL_MASK)) std::_Exit(0);
  if (g_paste_delay_ms != 0 && key == GDK_KEY_v && mods == GDK_CONTROL_MASK &&
      (w == g_fields["entry"] || w == g_fields["view"])) {
    if (g_paste_delay_ms > 0)
      g_timeout_add(
          static_cast<guint>(g_paste_delay_ms),
          [](gpointer widget) -> gboolean {
            g_signal_emit_by_name(widget, "paste-clipboard");
            return G_SOURCE_REMOVE;
          },
          w);
    return TRUE;
  }
  if (w == g_fields["terminal"] && key == GDK_KEY_v) {
    if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
      GtkTextBuffer* b = gtk_text_view_get_buffer(GTK_TEXT_VIEW(w));
      gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
      if (t) gtk_text_buffer_insert_at_cursor(b, t, -1);
      g_free(t);
      return TRUE;
    }
    if (mods == GDK_CONTROL_MASK) return TRUE;
  }
  if (w == g_fields["view"] && (ev->keyval == GDK_KEY_Return || ev->keyval == GDK_KEY_KP_Enter) &&
      mods == GDK_CONTROL_MASK) {
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(w)), "", -1);
    return TRUE;
  }
  return FALSE;
}

void on_activate_chat(GtkEntry* e, gpointer) { gtk_entry_set_text(e, ""); }

void on_entry_changed(GtkEditable*, gpointer) { g_entry_changed_us = g_get_monotonic_time(); }

// The silent owner: answers TARGETS with its list (unless mute) and leaves every other request unanswered.
Window g_silent_owner = 0;
std::vector<Atom> g_silent_targets;
bool g_silent_mute = false;

GdkFilterReturn silent_owner_filter(GdkXEvent* xev, GdkEvent*, gpointer) {
  auto* e = static_cast<XEvent*>(xev);
  if (e->type != SelectionRequest || e->xselectionrequest.owner != g_silent_owner) return GDK_FILTER_CONTINUE;
  const XSelectionRequestEvent& r = e->xselectionrequest;
  if (g_silent_mute || r.target != XInternAtom(r.display, "TARGETS", False))
    return GDK_FILTER_REMOVE;  // never sent
  XChangeProperty(r.display, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(g_silent_targets.data()),
                  static_cast<int>(g_silent_targets.size()));
  XEvent answer{};
  answer.xselection.type = SelectionNotify;
  answer.xselection.display = r.display;
  answer.xselection.requestor = r.requestor;
  answer.xselection.selection = r.selection;
  answer.xselection.target = r.target;
  answer.xselection.property = r.property;
  answer.xselection.time = r.time;
  XSendEvent(r.display, r.requestor, False, 0, &answer);
  XFlush(r.display);
  return GDK_FILTER_REMOVE;
}

void own_clipboard_silently(int types, bool mute) {
  g_silent_mute = mute;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  if (!g_silent_owner) {
    g_silent_owner = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    gdk_window_add_filter(nullptr, silent_owner_filter, nullptr);
  }
  g_silent_targets = {XInternAtom(dpy, "TARGETS", False)};
  for (int i = 1; i <= types; ++i)
    g_silent_targets.push_back(XInternAtom(dpy, ("image/x-silent-" + std::to_string(i)).c_str(), False));
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), g_silent_owner, CurrentTime);
  XSync(dpy, False);
}

// True once the window has the input focus and, under a window manager that names the active window, is the
// one it names, so that a program reading who is in front (as the dictation does at its key) sees it.
bool in_front() {
  if (!gtk_window_is_active(GTK_WINDOW(g_window))) return false;
  Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const bool named =
      XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1,
                         False, XA_WINDOW, &actual, &format, &n, &after, &data) == Success &&
      data && n == 1 && format == 32;
  const Window active = named ? *reinterpret_cast<Window*>(data) : 0;
  if (data) XFree(data);
  return !named || active == GDK_WINDOW_XID(gtk_widget_get_window(g_window));
}

// Asks for the focus: the window raised and focused, the request with the X server before this returns.
void request_focus() {
  gtk_window_present(GTK_WINDOW(g_window));
  gdk_window_focus(gtk_widget_get_window(g_window), GDK_CURRENT_TIME);
  gdk_display_sync(gdk_display_get_default());
}

// A window manager hands the focus over in its own time after the request: waits for it, at most 5 s, while
// the window goes on handling its events, and asks again each second (a request can be lost to a window
// that was still taking the focus itself). The loop sleeps until an event comes: the window's focus-in, a
// change of the root's properties (the active window), or one of the two timers.
bool wait_in_front() {
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root,
                        static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  bool expired = false;
  const guint again = g_timeout_add(
      1000,
      [](gpointer) -> gboolean {
        request_focus();
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  const guint limit = g_timeout_add(
      5000,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!in_front() && !expired) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(again);
  if (!expired) g_source_remove(limit);
  return in_front();
}

std::string command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, name;
  in >> verb;
  if (verb == "focus" && in >> name && g_fields.count(name)) {
    gtk_widget_grab_focus(g_fields[name]);
    // The X server has taken the focus request before the answer: a later request of the test wins over it.
    request_focus();
    return wait_in_front() ? "ok" : "not in front";
  }
  if (verb == "text" && in >> name && g_fields.count(name)) {
    int caret = 0;
    in >> caret;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    set_text(g_fields[name], rest, caret);
    return "ok";
  }
  if (verb == "get" && in >> name && g_fields.count(name)) {
    std::string t = text_of(g_fields[name]);
    std::string out;
    for (char c : t) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
  }
  if (verb == "own-clipboard") {
    static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/html"), 0, 0},
                                             {const_cast<gchar*>("image/png"), 0, 1}};
    gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, 2, serve, cleared,
                                nullptr);
    return "ok";
  }
  if (verb == "clipboard-text") {
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), rest.c_str(),
                           static_cast<gint>(rest.size()));
    return "ok";
  }
  if (verb == "get-clipboard") {
    gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!t) return "<none>";
    std::string out(t);
    g_free(t);
    return out;
  }
  if (verb == "own-clipboard-silent") {
    int n = 0;
    in >> n;
    own_clipboard_silently(n, false);
    return "ok";
  }
  if (verb == "own-clipboard-mute") {
    own_clipboard_silently(1, true);
    return "ok";
  }
  if (verb == "labels") {
    int n = 0;
    in >> n;
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(g_window));
    GtkWidget* grid = gtk_flow_box_new();
    for (int i = 0; i < n; ++i)
      gtk_container_add(GTK_CONTAINER(grid), gtk_label_new(std::to_string(i).c_str()));
    gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 2);
    gtk_widget_show_all(grid);
    return "ok";
  }
  if (verb == "own-primary") {
    int n = 0;
    in >> n;
    const std::string text(static_cast<size_t>(n > 0 ? n : 0), 'x');
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_PRIMARY), text.c_str(),
                           static_cast<gint>(text.size()));
    return "ok";
  }
  if (verb == "paste-delay") {
    std::string ms;
    in >> ms;
    g_paste_delay_ms = ms == "never" ? -1 : std::atoi(ms.c_str());
    return "ok";
  }
  if (verb == "stamps") return std::to_string(g_paste_key_us) + " " + std::to_string(g_entry_changed_us);
  if (verb == "quit-on-paste") {
    g_quit_on_paste = true;
    return "ok";
  }
  return "error";
}

gboolean on_stdin(GIOChannel* ch, GIOCondition cond, gpointer) {
  if (cond & (G_IO_HUP | G_IO_ERR)) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* line = nullptr;
  gsize len = 0;
  if (g_io_channel_read_line(ch, &line, &len, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string s(line, len);
  g_free(line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  reply(command(s));
  return TRUE;
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  static bool once = false;
  if (once) return FALSE;
  once = true;
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
  reply("ready " + std::to_string(getpid()));
  return FALSE;
}

GtkWidget* add_text_view(GtkWidget* box) {
  GtkWidget* v = gtk_text_view_new();
  gtk_widget_set_size_request(v, 300, 60);
  gtk_box_pack_start(GTK_BOX(box), v, TRUE, TRUE, 2);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("voxquill-text-fixture");
  gtk_init(&argc, &argv);
  // A focused entry keeps its caret where the test put it.
  g_object_set(gtk_settings_get_default(), "gtk-entry-select-on-focus", FALSE, nullptr);
  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "VoxQuill text fixture");
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(g_window), box);
  g_fields["entry"] = gtk_entry_new();
  g_fields["chat"] = gtk_entry_new();
  gtk_box_pack_start(GTK_BOX(box), g_fields["entry"], FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(box), g_fields["chat"], FALSE, FALSE, 2);
  g_signal_connect(g_fields["chat"], "activate", G_CALLBACK(on_activate_chat), nullptr);
  g_signal_connect(g_fields["entry"], "changed", G_CALLBACK(on_entry_changed), nullptr);
  g_fields["view"] = add_text_view(box);
  g_fields["terminal"] = add_text_view(box);
  atk_object_set_role(gtk_widget_get_accessible(g_fields["terminal"]), ATK_ROLE_TERMINAL);
  for (auto& [name, w] : g_fields) g_signal_connect(w, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_fields["button"] = gtk_button_new_with_label("Send");
  gtk_box_pack_start(GTK_BOX(box), g_fields["button"], FALSE, FALSE, 2);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Commands are read once the window is on the screen: a focus request for a window not yet mapped is
  // refused by the X server, and the window would take the focus whenever it happened to appear.
  g_signal_connect(g_window, "map-event", G_CALLBACK(on_mapped), nullptr);
  gtk_widget_show_all(g_window);
  gtk_main();
  return 0;
}
