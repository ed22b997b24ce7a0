// A stand-in tray host for the tray's integration tests: it owns org.kde.StatusNotifierWatcher on the
// session bus with a connection of its own, takes the item registrations a tray host would, and reads the
// registered item the way a host does (its properties, its dbusmenu layout) or acts on it (menu events,
// opening the menu). Its method calls are served when the test pumps it (`pump`, or inside `eventually`);
// the calls it makes are synchronous, with a 5 s time-out.
// Thread rules: the test's thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class SniWatcher {
 public:
  // One dbusmenu entry as the host sees it.
  struct Entry {
    std::int32_t id = 0;
    std::string type;   // "separator" or "standard"
    std::string label;  // as sent (a mnemonic underscore doubled)
    bool enabled = true;
    std::string toggle_type;  // "checkmark" for a check item
    std::int32_t toggle_state = -1;
  };

  // `own`: take the watcher's name (false: only a client of the bus, for a desktop without a host).
  explicit SniWatcher(bool own = true) : own_(own) {
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    GError* err = nullptr;
    if (address) {
      conn_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
    }
    if (err) g_error_free(err);
    if (conn_ && own) register_watcher();
    g_main_context_pop_thread_default(ctx_);
  }
  ~SniWatcher() {
    if (registration_) g_dbus_connection_unregister_object(conn_, registration_);
    if (node_) g_dbus_node_info_unref(node_);
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    pump();
    g_main_context_unref(ctx_);
  }
  SniWatcher(const SniWatcher&) = delete;
  SniWatcher& operator=(const SniWatcher&) = delete;

  bool ready() const { return conn_ && (owned_ || !own_); }
  bool owns_name() const { return owned_; }

  // Serves what has arrived.
  void pump() {
    while (g_main_context_iteration(ctx_, FALSE)) {
    }
  }

  // The registered item: its bus name and object path.
  std::optional<std::pair<std::string, std::string>> item() const { return item_; }
  // How many registrations have come in.
  int registrations() const { return registrations_; }

  // A string property of the item ("Id", "Title", "IconName", "IconThemePath", "Status", "Category") or the
  // object path "Menu".
  std::optional<std::string> property(const std::string& name) {
    if (!item_) return std::nullopt;
    GVariant* reply = call(item_->first, item_->second, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
    if (!reply) return std::nullopt;
    GVariant* v = nullptr;
    g_variant_get(reply, "(v)", &v);
    std::optional<std::string> out;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
      out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    g_variant_unref(reply);
    return out;
  }

  // The entries under the root, in order, from GetLayout.
  std::optional<std::vector<Entry>> layout() {
    auto menu = property("Menu");
    if (!menu) return std::nullopt;
    GVariant* reply = call(item_->first, *menu, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!reply) return std::nullopt;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    std::vector<Entry> out;
    const gsize n = g_variant_n_children(children);
    for (gsize i = 0; i < n; ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      Entry e;
      GVariant* props = nullptr;
      GVariant* grandchildren = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, &grandchildren);
      e.type = lookup_string(props, "type").value_or("standard");
      e.label = lookup_string(props, "label").value_or("");
      e.toggle_type = lookup_string(props, "toggle-type").value_or("");
      gboolean enabled = TRUE;
      if (g_variant_lookup(props, "enabled", "b", &enabled)) e.enabled = enabled == TRUE;
      gint32 state = -1;
      if (g_variant_lookup(props, "toggle-state", "i", &state)) e.toggle_state = state;
      g_variant_unref(props);
      g_variant_unref(grandchildren);
      g_variant_unref(child);
      g_variant_unref(boxed);
      out.push_back(std::move(e));
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  }

  // Sends a dbusmenu event ("clicked", "opened") to an entry (0: the root).
  bool event(std::int32_t id, const std::string& name) {
    auto menu = property("Menu");
    if (!menu) return false;
    GVariant* reply = call(item_->first, *menu, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, name.c_str(), g_variant_new_int32(0), 0u), nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

  // AboutToShow of an entry (0: the root), as a host calls it before it shows the menu.
  bool about_to_show(std::int32_t id) {
    auto menu = property("Menu");
    if (!menu) return false;
    GVariant* reply =
        call(item_->first, *menu, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", id), "(b)");
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  static constexpr const char* XML =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' name='service' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' name='service' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
      "</interface></node>";

  void register_watcher() {
    node_ = g_dbus_node_info_new_for_xml(XML, nullptr);
    static const GDBusInterfaceVTable vtable = {&SniWatcher::method, &SniWatcher::get_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), "(u)");
    if (reply) {
      guint32 r = 0;
      g_variant_get(reply, "(u)", &r);
      owned_ = r == 1;
      g_variant_unref(reply);
    }
  }

  static void method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* name,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* w = static_cast<SniWatcher*>(self);
    if (std::string(name) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      ++w->registrations_;
      // Items register an object path (their bus name is the sender) or a bus name.
      if (service && service[0] == '/')
        w->item_ = std::make_pair(std::string(sender), std::string(service));
      else if (service)
        w->item_ = std::make_pair(std::string(service), std::string("/StatusNotifierItem"));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                GError**, gpointer self) {
    auto* w = static_cast<SniWatcher*>(self);
    const std::string n = name;
    if (n == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (n == "ProtocolVersion") return g_variant_new_int32(0);
    std::vector<const gchar*> items;
    std::string joined;
    if (w->item_) joined = w->item_->first + w->item_->second;
    if (w->item_) items.push_back(joined.c_str());
    return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
  }

  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* member,
                 GVariant* params, const char* reply_type) {
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(conn_, dest.c_str(), path.c_str(), iface, member, params,
                                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (err) g_error_free(err);
    return reply;
  }

  static std::optional<std::string> lookup_string(GVariant* dict, const char* key) {
    const gchar* s = nullptr;
    if (!g_variant_lookup(dict, key, "&s", &s) || !s) return std::nullopt;
    return std::string(s);
  }

  GMainContext* ctx_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint registration_ = 0;
  bool own_ = true;
  bool owned_ = false;
  int registrations_ = 0;
  std::optional<std::pair<std::string, std::string>> item_;
};

}  // namespace testing_support
