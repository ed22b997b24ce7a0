#include "platform/linux/a11y_bus.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>

#include "platform/linux/glib/glib_owners.hpp"

namespace platform {
namespace {

// The session bus, or nothing when the session has none (GLib would otherwise try to start one).
glib::ObjectPtr<GDBusConnection> session_bus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (!runtime || !*runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec))
      return {};
  }
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  glib::ErrorPtr error(raw);
  return glib::ObjectPtr<GDBusConnection>(bus);
}

int timeout_ms(std::chrono::milliseconds t) { return t.count() < 1 ? 1 : static_cast<int>(t.count()); }

}  // namespace

std::optional<std::string> a11y_bus_address(std::chrono::milliseconds timeout) {
  auto bus = session_bus();
  if (!bus) return std::nullopt;
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms(timeout), nullptr, &raw);
  glib::ErrorPtr error(raw);
  if (!reply) return std::nullopt;
  const gchar* address = nullptr;
  g_variant_get(reply, "(&s)", &address);
  std::optional<std::string> out;
  if (address && *address) out = std::string(address);
  g_variant_unref(reply);
  return out;
}

bool a11y_bus_reachable(std::chrono::milliseconds timeout) { return a11y_bus_address(timeout).has_value(); }

std::optional<bool> a11y_enabled(std::chrono::milliseconds timeout) {
  auto bus = session_bus();
  if (!bus) return std::nullopt;
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      timeout_ms(timeout), nullptr, &raw);
  glib::ErrorPtr error(raw);
  if (!reply) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<bool> out;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    out = g_variant_get_boolean(value) == TRUE;
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

vq::Result<void> set_a11y_enabled(bool enabled, std::chrono::milliseconds timeout) {
  auto bus = session_bus();
  if (!bus) return vq::fail("no session bus");
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
      g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(enabled ? TRUE : FALSE)),
      nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms(timeout), nullptr, &raw);
  glib::ErrorPtr error(raw);
  if (!reply) {
    return vq::fail(std::string("accessibility bus: ") + (error ? error.get()->message : "no answer"));
  }
  g_variant_unref(reply);
  return {};
}

}  // namespace platform
