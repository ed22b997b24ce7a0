// A stand-in for the desktop portal's settings on the test's private session bus: owns
// org.freedesktop.portal.Desktop and serves org.freedesktop.portal.Settings at
// /org/freedesktop/portal/desktop with one setting, org.freedesktop.appearance color-scheme (a uint32: 0 no
// preference, 1 dark, 2 light; the first argument, 0 by default; a second argument "v1" plays a portal before
// version 2, without ReadOne). The test changes it with the extra method
// net.moorfen.voxquill.FakePortal.SetColorScheme(u), which emits SettingChanged as the real portal does.
// Prints "ready" once it owns its name.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* INTROSPECTION = R"XML(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll"><arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/></method>
    <method name="Read"><arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/></method>
    <method name="ReadOne"><arg type="s" name="namespace" direction="in"/><arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/></method>
    <signal name="SettingChanged"><arg type="s" name="namespace"/><arg type="s" name="key"/>
      <arg type="v" name="value"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="net.moorfen.voxquill.FakePortal">
    <method name="SetColorScheme"><arg type="u" name="value" direction="in"/></method>
  </interface>
</node>)XML";

constexpr const char* PATH = "/org/freedesktop/portal/desktop";
guint32 g_scheme = 0;
bool g_version_one = false;

bool is_scheme(const gchar* ns, const gchar* key) {
  return std::strcmp(ns, "org.freedesktop.appearance") == 0 && std::strcmp(key, "color-scheme") == 0;
}

void call(GDBusConnection* conn, const gchar*, const gchar*, const gchar* iface, const gchar* method,
          GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (std::strcmp(iface, "net.moorfen.voxquill.FakePortal") == 0) {
    g_variant_get(params, "(u)", &g_scheme);
    g_dbus_connection_emit_signal(
        conn, nullptr, PATH, "org.freedesktop.portal.Settings", "SettingChanged",
        g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(g_scheme)),
        nullptr);
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  if (std::strcmp(method, "ReadAll") == 0) {
    GVariantBuilder inner;
    g_variant_builder_init(&inner, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&inner, "{sv}", "color-scheme", g_variant_new_uint32(g_scheme));
    GVariantBuilder outer;
    g_variant_builder_init(&outer, G_VARIANT_TYPE("a{sa{sv}}"));
    g_variant_builder_add(&outer, "{sa{sv}}", "org.freedesktop.appearance", &inner);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a{sa{sv}})", &outer));
    return;
  }
  if (g_version_one && std::strcmp(method, "ReadOne") == 0) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", "no ReadOne");
    return;
  }
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  g_variant_get(params, "(&s&s)", &ns, &key);
  if (!is_scheme(ns, key)) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.portal.Error.NotFound",
                                               "no such setting");
    return;
  }
  GVariant* value = g_variant_new_uint32(g_scheme);
  // Read wraps the value in one more variant; ReadOne does not.
  if (std::strcmp(method, "Read") == 0) value = g_variant_new_variant(value);
  g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", value));
}

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                       gpointer) {
  return g_variant_new_uint32(2);
}

void acquired(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

void lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) g_scheme = static_cast<guint32>(std::strtoul(argv[1], nullptr, 10));
  g_version_one = argc > 2 && std::strcmp(argv[2], "v1") == 0;
  GError* error = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!conn) {
    std::fprintf(stderr, "fake_portal: no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
  if (!node) return 1;
  static const GDBusInterfaceVTable vtable = {call, get_property, nullptr, {}};
  for (int i = 0; node->interfaces[i]; ++i)
    g_dbus_connection_register_object(conn, PATH, node->interfaces[i], &vtable, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const guint owner = g_bus_own_name_on_connection(
      conn, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE, acquired, lost, loop, nullptr);
  g_main_loop_run(loop);
  g_bus_unown_name(owner);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(node);
  g_object_unref(conn);
  return 0;
}
