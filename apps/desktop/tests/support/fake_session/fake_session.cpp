// Stand-ins for logind on the test's private system bus (DBUS_SYSTEM_BUS_ADDRESS) and for the screen saver on
// its session bus. logind: org.freedesktop.login1 at /org/freedesktop/login1 answers GetSessionByPID(u) with
// session c1 (with "--no-pid": the error NoSessionForPID) and GetSession(s) for c1 and c2; the screen saver
// owns org.freedesktop.ScreenSaver. The test makes them send their signals with the extra method
// net.moorfen.voxquill.FakeSession.Emit(s) on the session bus, at /net/moorfen/voxquill/FakeSession:
//   "lock <id>"            logind's Lock on session <id>
//   "impostor-lock <id>"   the same signal from another connection of the system bus, which owns no name
//   "active <id> <bool>"   PropertiesChanged of session <id> with Active
//   "sleep <bool>"         logind's PrepareForSleep
//   "screensaver <bool>"   the screen saver's ActiveChanged
// Emit returns once the signal has reached the bus. Prints "ready" once it owns its names.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

constexpr const char* CONTROL = R"XML(
<node>
  <interface name="net.moorfen.voxquill.FakeSession">
    <method name="Emit"><arg type="s" name="what" direction="in"/></method>
  </interface>
</node>)XML";
constexpr const char* MANAGER = R"XML(
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>)XML";

constexpr const char* LOGIN_PATH = "/org/freedesktop/login1";
bool g_no_pid = false;
GDBusConnection* g_system = nullptr;
GDBusConnection* g_impostor = nullptr;
GDBusConnection* g_session = nullptr;
int g_owned = 0;

std::string session_path(const std::string& id) { return std::string(LOGIN_PATH) + "/session/" + id; }

// Sends the signal and waits until the bus has taken it: a round trip to the bus daemon after it.
void send(GDBusConnection* bus, const std::string& path, const char* iface, const char* member,
          GVariant* args) {
  g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), iface, member, args, nullptr);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (r) g_variant_unref(r);
}

bool emit(const std::string& what) {
  std::istringstream in(what);
  std::string verb, a, b;
  in >> verb >> a >> b;
  if (verb == "lock" || verb == "impostor-lock") {
    send(verb == "lock" ? g_system : g_impostor, session_path(a), "org.freedesktop.login1.Session", "Lock",
         nullptr);
  } else if (verb == "active") {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Active", g_variant_new_boolean(b == "true"));
    send(g_system, session_path(a), "org.freedesktop.DBus.Properties", "PropertiesChanged",
         g_variant_new("(sa{sv}as)", "org.freedesktop.login1.Session", &changed, nullptr));
  } else if (verb == "sleep") {
    send(g_system, LOGIN_PATH, "org.freedesktop.login1.Manager", "PrepareForSleep",
         g_variant_new("(b)", a == "true"));
  } else if (verb == "screensaver") {
    send(g_session, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
         g_variant_new("(b)", a == "true"));
  } else {
    return false;
  }
  return true;
}

void control_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                  GDBusMethodInvocation* inv, gpointer) {
  const gchar* what = nullptr;
  g_variant_get(params, "(&s)", &what);
  if (!emit(what)) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.InvalidArgs", what);
    return;
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

void manager_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (std::strcmp(method, "GetSessionByPID") == 0) {
    if (g_no_pid) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.login1.NoSessionForPID",
                                                 "PID does not belong to any known session");
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", session_path("c1").c_str()));
    return;
  }
  const gchar* id = nullptr;
  g_variant_get(params, "(&s)", &id);
  if (std::strcmp(id, "c1") != 0 && std::strcmp(id, "c2") != 0) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.login1.NoSuchSession",
                                               "No such session");
    return;
  }
  g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", session_path(id).c_str()));
}

void acquired(GDBusConnection*, const gchar*, gpointer) {
  if (++g_owned == 2) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
}

void lost(GDBusConnection*, const gchar* name, gpointer loop) {
  std::fprintf(stderr, "fake_session: lost %s\n", name);
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

GDBusConnection* connect(GBusType type) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
  if (!address) return nullptr;
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!c) {
    std::fprintf(stderr, "fake_session: %s\n", error->message);
    g_error_free(error);
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  g_no_pid = argc > 1 && std::strcmp(argv[1], "--no-pid") == 0;
  g_system = connect(G_BUS_TYPE_SYSTEM);
  g_impostor = connect(G_BUS_TYPE_SYSTEM);
  g_session = connect(G_BUS_TYPE_SESSION);
  if (!g_system || !g_impostor || !g_session) return 1;
  GError* error = nullptr;
  GDBusNodeInfo* control = g_dbus_node_info_new_for_xml(CONTROL, &error);
  GDBusNodeInfo* manager = g_dbus_node_info_new_for_xml(MANAGER, &error);
  if (!control || !manager) return 1;
  static const GDBusInterfaceVTable control_vtable = {control_call, nullptr, nullptr, {}};
  static const GDBusInterfaceVTable manager_vtable = {manager_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(g_session, "/net/moorfen/voxquill/FakeSession", control->interfaces[0],
                                    &control_vtable, nullptr, nullptr, nullptr);
  g_dbus_connection_register_object(g_system, LOGIN_PATH, manager->interfaces[0], &manager_vtable, nullptr,
                                    nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const guint login = g_bus_own_name_on_connection(
      g_system, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE, acquired, lost, loop, nullptr);
  const guint saver = g_bus_own_name_on_connection(
      g_session, "org.freedesktop.ScreenSaver", G_BUS_NAME_OWNER_FLAGS_NONE, acquired, lost, loop, nullptr);
  g_main_loop_run(loop);
  g_bus_unown_name(login);
  g_bus_unown_name(saver);
  g_main_loop_unref(loop);
  g_dbus_node_info_unref(control);
  g_dbus_node_info_unref(manager);
  return 0;
}
