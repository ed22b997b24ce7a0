#include "platform/linux/linux_tray_icon.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/linux/glib/glib_owners.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/linux_tray_icon_testing.hpp"

namespace platform {

namespace {

constexpr std::chrono::seconds GTK_WAIT{5};
constexpr std::string_view ITEM_ROOT = "/org/ayatana/NotificationItem/";
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";
// AppIndicator asks for the session bus and watches the host's name at once, and when the host's answer
// comes first it gives up on that host for good (no registration, and a reference to itself it never
// drops). A host that has been on the bus this long without a registration from us gets a new indicator.
constexpr guint REGISTER_GRACE_MS = 2000;
constexpr int MAX_REBUILDS = 3;  // per appearance of a host

std::atomic<bool> MISS_NEXT_HOST{false};
constexpr std::string_view HINT_GAP = "\u2003\u2003";

vq::Unexpected unavailable(std::string message) {
  return vq::fail(vq::ErrorKind::unavailable, "tray: " + std::move(message));
}

// What the GTK side of one icon holds; touched on the GTK thread only, but for `events`, `item_path`,
// `menu_path` and `register_sent`, which are fixed before the icon exists and read by the bus filter too.
// The last reference is dropped on the GTK thread (the role posts it there), which takes the icon off the
// bus.
struct State {
  TrayEvents events;
  std::string item_path;
  std::string menu_path;
  std::string id;
  std::string tooltip;
  std::string icon_dir;
  std::string icon_name;
  AppIndicator* indicator = nullptr;  // one reference
  GtkWidget* menu = nullptr;          // the one menu, refilled on every change (one reference of ours)
  GDBusConnection* bus = nullptr;     // the session connection the filter sits on (one reference)
  guint filter = 0;
  guint watch = 0;   // our own watch of the host's name
  guint check = 0;   // the pending look at whether the indicator registered with the host
  int rebuilds = 0;  // new indicators since the host appeared
  bool connected = false;
  bool missed_for_tests = false;  // the first indicator counts as having missed the host
  // Set (by the filter) when the indicator asks the host to show it; cleared with every new indicator.
  std::shared_ptr<std::atomic<bool>> register_sent = std::make_shared<std::atomic<bool>>(false);

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State();
};

// Takes the indicator off the bus. While AppIndicator holds a reference of its own (a call in flight, or the
// one it never drops after missing the host) our last reference would not do that: the indicator is disposed
// now and our reference kept, since its dispose must not run a second time (it frees its menu server again).
void drop_indicator(State& s) {
  if (!s.indicator) return;
  g_signal_handlers_disconnect_matched(s.indicator, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, &s);
  if (g_atomic_int_get(&G_OBJECT(s.indicator)->ref_count) == 1)
    g_object_unref(s.indicator);
  else
    g_object_run_dispose(G_OBJECT(s.indicator));
  s.indicator = nullptr;
}

State::~State() {
  if (check) g_source_remove(check);
  if (watch) g_bus_unwatch_name(watch);
  if (bus && filter) g_dbus_connection_remove_filter(bus, filter);
  if (bus) g_object_unref(bus);
  drop_indicator(*this);
  if (menu) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
  }
}

struct Activation {
  std::weak_ptr<State> state;
  std::string id;
};

void on_activate(GtkMenuItem* item, gpointer data) {
  // dbusmenu activates an entry on a host's click whether or not it is enabled.
  if (!gtk_widget_get_sensitive(GTK_WIDGET(item))) return;
  auto* a = static_cast<Activation*>(data);
  if (auto s = a->state.lock(); s && s->events.chosen) s->events.chosen(a->id);
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  auto* s = static_cast<State*>(data);  // the handler goes with the indicator, before the state
  s->connected = connected == TRUE;
  if (s->events.host) s->events.host(s->connected);
}

std::string clean_id(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (!g_ascii_isalnum(c)) c = '_';
  }
  return out;
}

// Empties the menu and fills it with `items`. The menu itself stays: dbusmenu follows its entries, and the
// item is not registered with the host again (as a new menu would make AppIndicator do).
void fill_menu(GtkWidget* menu, const std::vector<TrayMenuItem>& items, const std::shared_ptr<State>& state) {
  GList* old = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = old; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(old);
  for (const TrayMenuItem& item : items) {
    GtkWidget* w = nullptr;
    if (item.kind == TrayMenuItem::Kind::Separator) {
      w = gtk_separator_menu_item_new();
    } else {
      const std::string text =
          item.hint.empty() ? item.label : item.label + std::string(HINT_GAP) + item.hint;
      if (item.kind == TrayMenuItem::Kind::Check) {
        w = gtk_check_menu_item_new_with_label(text.c_str());
        // Setting the state activates the item: before the handler is connected.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked ? TRUE : FALSE);
      } else {
        w = gtk_menu_item_new_with_label(text.c_str());
      }
      gtk_widget_set_sensitive(w, item.enabled ? TRUE : FALSE);
      g_signal_connect_data(
          w, "activate", G_CALLBACK(on_activate), new Activation{state, item.id},
          [](gpointer p, GClosure*) { delete static_cast<Activation*>(p); }, GConnectFlags(0));
    }
    gtk_widget_show(w);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
}

// A private folder for the icon files: "voxquill-tray" in XDG_RUNTIME_DIR (the user's own folder; the files
// are named by their pixels, so two processes may share it), else a fresh one in the temporary folder.
std::optional<std::string> make_icon_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') {
    const std::string dir = std::string(run) + "/voxquill-tray";
    if (mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
      struct stat st {};
      if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
          (st.st_mode & 077) == 0)
        return dir;
    }
  }
  std::string templ = std::string(g_get_tmp_dir()) + "/voxquill-tray-XXXXXX";
  if (!g_mkdtemp_full(templ.data(), 0700)) return std::nullopt;
  return templ;
}

// Writes the image as "<dir>/<name>.png" (through a temporary file) and answers the name.
vq::Result<std::string> write_icon(const std::string& dir, const TrayImage& image) {
  // FNV-1a over the pixels: a new image gets a new name, so the host loads it again.
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t b : image.rgba) h = (h ^ b) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "voxquill-tray-%016llx", static_cast<unsigned long long>(h));
  const std::string path = dir + "/" + name + ".png";
  const std::string tmp = path + ".tmp";
  // The pixel buffer is only read while the pixbuf lives.
  glib::ObjectPtr<GdkPixbuf> pix(gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          image.width, image.height, image.width * 4, nullptr,
                                                          nullptr));
  if (!pix) return unavailable("the image could not be made");
  GError* raw = nullptr;
  const gboolean saved = gdk_pixbuf_save(pix.get(), tmp.c_str(), "png", &raw, nullptr);
  glib::ErrorPtr error(raw);
  if (!saved) return unavailable(std::string("the image could not be written: ") + (raw ? raw->message : ""));
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) return unavailable("the image could not be written: " + ec.message());
  return std::string(name);
}

// Sees the host's calls that mean a click on the icon (on GDBus's worker thread) and tells the GTK thread;
// sees our indicator's registration with the host go out.
struct FilterData {
  std::weak_ptr<State> state;
  std::string item_path;
  std::string menu_path;
  std::shared_ptr<std::atomic<bool>> register_sent;
};

// Whether an outgoing message asks the host to show the item at `item_path`.
bool registers(GDBusMessage* message, const std::string& item_path) {
  const char* iface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (!iface || !member || !body || std::string_view(iface) != WATCHER_NAME ||
      std::string_view(member) != "RegisterStatusNotifierItem" ||
      !g_variant_is_of_type(body, G_VARIANT_TYPE("(s)")))
    return false;
  const gchar* service = nullptr;
  g_variant_get(body, "(&s)", &service);
  return service && item_path == service;
}

bool opens_root(const char* member, GVariant* body) {
  if (!body) return false;
  const std::string_view m = member;
  if (m == "AboutToShow" && g_variant_is_of_type(body, G_VARIANT_TYPE("(i)"))) {
    gint32 id = -1;
    g_variant_get(body, "(i)", &id);
    return id == 0;
  }
  if (m == "Event" && g_variant_is_of_type(body, G_VARIANT_TYPE("(isvu)"))) {
    gint32 id = -1;
    const gchar* name = nullptr;
    GVariant* data = nullptr;
    guint32 stamp = 0;
    g_variant_get(body, "(i&svu)", &id, &name, &data, &stamp);
    if (data) g_variant_unref(data);
    return id == 0 && name && std::string_view(name) == "opened";
  }
  if (m == "AboutToShowGroup" && g_variant_is_of_type(body, G_VARIANT_TYPE("(ai)"))) {
    GVariant* ids = g_variant_get_child_value(body, 0);
    gsize n = 0;
    const gint32* v = static_cast<const gint32*>(g_variant_get_fixed_array(ids, &n, sizeof(gint32)));
    bool root = false;
    for (gsize i = 0; i < n && !root; ++i) root = v[i] == 0;
    g_variant_unref(ids);
    return root;
  }
  if (m == "EventGroup" && g_variant_is_of_type(body, G_VARIANT_TYPE("(a(isvu))"))) {
    GVariant* events = g_variant_get_child_value(body, 0);
    bool root = false;
    const gsize n = g_variant_n_children(events);
    for (gsize i = 0; i < n && !root; ++i) {
      gint32 id = -1;
      const gchar* name = nullptr;
      GVariant* data = nullptr;
      guint32 stamp = 0;
      g_variant_get_child(events, i, "(i&svu)", &id, &name, &data, &stamp);
      if (data) g_variant_unref(data);
      root = id == 0 && name && std::string_view(name) == "opened";
    }
    g_variant_unref(events);
    return root;
  }
  return false;
}

GDBusMessage* click_filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const auto* f = static_cast<const FilterData*>(data);
  if (!incoming) {
    if (registers(message, f->item_path)) f->register_sent->store(true);
    return message;
  }
  const char* path = g_dbus_message_get_path(message);
  const char* iface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  if (!path || !iface || !member) return message;
  bool click = false;
  if (f->item_path == path && std::string_view(iface) == "org.kde.StatusNotifierItem") {
    const std::string_view m = member;
    click =
        m == "Activate" || m == "ContextMenu" || m == "SecondaryActivate" || m == "XAyatanaSecondaryActivate";
  } else if (f->menu_path == path && std::string_view(iface) == "com.canonical.dbusmenu") {
    click = opens_root(member, g_dbus_message_get_body(message));
  }
  if (click) {
    glib::post_to_main_context([weak = f->state] {
      if (auto s = weak.lock(); s && s->events.opened) s->events.opened();
    });
  }
  return message;
}

// Puts up a new indicator for the state's icon, menu and title.
vq::Result<void> build_indicator(State& s) {
  AppIndicator* ind = app_indicator_new_with_path(
      s.id.c_str(), s.icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, s.icon_dir.c_str());
  if (!ind) return unavailable("AppIndicator refused the icon");
  s.indicator = ind;
  s.connected = false;
  s.register_sent->store(false);
  g_signal_connect(ind, "connection-changed", G_CALLBACK(on_connection_changed), &s);
  app_indicator_set_title(ind, s.tooltip.c_str());
  app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
  app_indicator_set_menu(ind, GTK_MENU(s.menu));
  return {};
}

void arm_register_check(const std::shared_ptr<State>& state);

gboolean on_register_check(gpointer data) {
  auto s = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!s) return G_SOURCE_REMOVE;
  s->check = 0;
  const bool missed = s->missed_for_tests || (!s->connected && !s->register_sent->load());
  s->missed_for_tests = false;
  if (!missed || s->rebuilds >= MAX_REBUILDS) return G_SOURCE_REMOVE;
  ++s->rebuilds;
  drop_indicator(*s);
  if (build_indicator(*s)) arm_register_check(s);
  return G_SOURCE_REMOVE;
}

void arm_register_check(const std::shared_ptr<State>& state) {
  if (state->check) g_source_remove(state->check);
  state->check = g_timeout_add_full(G_PRIORITY_DEFAULT, state->missed_for_tests ? 0 : REGISTER_GRACE_MS,
                                    on_register_check, new std::weak_ptr<State>(state),
                                    [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
}

void on_host_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto s = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!s) return;
  s->rebuilds = 0;
  arm_register_check(s);
}

void on_host_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto s = static_cast<std::weak_ptr<State>*>(data)->lock();
  if (!s || !s->check) return;
  g_source_remove(s->check);
  s->check = 0;
}

class LinuxTray final : public TrayIcon {
 public:
  ~LinuxTray() override {
    // The GTK side goes on the GTK thread, after anything already queued there.
    if (state_) glib::post_to_main_context([s = std::move(state_)]() mutable { s.reset(); });
  }

 protected:
  vq::Result<void> do_create(TrayIconSetup setup) override {
    if (!glib::gtk_ready()) return unavailable("no display");
    auto state = std::make_shared<State>();
    state->events = std::move(setup.events);
    state->item_path = tray_item_path(setup.id);
    state->menu_path = state->item_path + "/Menu";
    auto done = glib::call_on_main_context<vq::Result<void>>(
        [state, setup = std::move(setup)]() -> vq::Result<void> {
          auto dir = make_icon_dir();
          if (!dir) return unavailable("no folder for the icon");
          state->icon_dir = *dir;
          VQ_TRY(name, write_icon(state->icon_dir, setup.image));
          state->icon_name = name;
          state->id = setup.id;
          state->tooltip = setup.tooltip;
          state->menu = GTK_WIDGET(g_object_ref_sink(gtk_menu_new()));
          fill_menu(state->menu, setup.menu, state);
          VQ_TRY_VOID(build_indicator(*state));
          if (MISS_NEXT_HOST.exchange(false)) {
            state->missed_for_tests = true;
            g_object_ref(state->indicator);  // never dropped, as AppIndicator's own after a miss
          }
          GError* raw = nullptr;
          state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
          glib::ErrorPtr error(raw);
          if (state->bus) {
            state->filter = g_dbus_connection_add_filter(
                state->bus, click_filter,
                new FilterData{state, state->item_path, state->menu_path, state->register_sent},
                [](gpointer p) { delete static_cast<FilterData*>(p); });
            state->watch = g_bus_watch_name_on_connection(
                state->bus, WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE, on_host_appeared, on_host_vanished,
                new std::weak_ptr<State>(state),
                [](gpointer p) { delete static_cast<std::weak_ptr<State>*>(p); });
          }
          return {};
        },
        GTK_WAIT);
    if (!done) return unavailable("the GTK thread did not answer");
    if (!*done) return std::move(*done);
    state_ = std::move(state);
    return {};
  }

  vq::Result<void> do_set_image(TrayImage image) override {
    auto state = state_;
    auto done = glib::call_on_main_context<vq::Result<void>>(
        [state, image = std::move(image)]() -> vq::Result<void> {
          VQ_TRY(name, write_icon(state->icon_dir, image));
          state->icon_name = name;
          if (state->indicator) app_indicator_set_icon_full(state->indicator, name.c_str(), "voxquill");
          return {};
        },
        GTK_WAIT);
    if (!done) return unavailable("the GTK thread did not answer");
    return std::move(*done);
  }

  vq::Result<void> do_set_menu(std::vector<TrayMenuItem> menu) override {
    auto state = state_;
    const bool ran = glib::run_on_main_context(
        [state, menu = std::move(menu)] { fill_menu(state->menu, menu, state); }, GTK_WAIT);
    if (!ran) return unavailable("the GTK thread did not answer");
    return {};
  }

 private:
  std::shared_ptr<State> state_;  // set once created
};

}  // namespace

std::unique_ptr<TrayIcon> make_linux_tray_icon() { return std::make_unique<LinuxTray>(); }

std::string tray_item_path(std::string_view id) { return std::string(ITEM_ROOT) + clean_id(id); }

void miss_next_tray_host_for_tests() { MISS_NEXT_HOST.store(true); }

}  // namespace platform
