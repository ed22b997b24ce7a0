#include "platform/linux/gtk/portal_appearance.hpp"

#include <gtk/gtk.h>

#include <cstring>

namespace platform::linux_gtk {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* NAMESPACE = "org.freedesktop.appearance";
constexpr const char* KEY = "color-scheme";

// The uint32 inside a value, unwrapping the extra variants older portals add.
std::optional<uint32_t> scheme_of(GVariant* value) {
  GVariant* v = g_variant_ref(value);
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  std::optional<uint32_t> out;
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  if (v) g_variant_unref(v);
  return out;
}

}  // namespace

bool prefers_dark(std::optional<uint32_t> color_scheme) { return color_scheme && *color_scheme == 1; }

PortalAppearance::PortalAppearance() : cancel_(g_cancellable_new()) {
  g_bus_get(G_BUS_TYPE_SESSION, cancel_.get(), &PortalAppearance::bus_ready, this);
}

PortalAppearance::~PortalAppearance() {
  // Pending calls end cancelled and never reach this object again.
  g_cancellable_cancel(cancel_.get());
  if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void PortalAppearance::bus_ready(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // Cancelled (the object is gone) or no session bus: no preference, nothing to follow.
    g_error_free(error);
    return;
  }
  auto* self = static_cast<PortalAppearance*>(data);
  self->bus_.reset(bus);
  self->subscription_ =
      g_dbus_connection_signal_subscribe(bus, PORTAL, SETTINGS, "SettingChanged", PATH, NAMESPACE,
                                         G_DBUS_SIGNAL_FLAGS_NONE, &PortalAppearance::changed, self, nullptr);
  self->read("ReadOne");
}

void PortalAppearance::read(const char* method) {
  g_dbus_connection_call(bus_.get(), PORTAL, PATH, SETTINGS, method, g_variant_new("(ss)", NAMESPACE, KEY),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, cancel_.get(),
                         &PortalAppearance::read_done, this);
}

void PortalAppearance::read_done(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    const bool no_method = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (cancelled) return;
    auto* self = static_cast<PortalAppearance*>(data);
    // A portal before version 2 has Read only.
    if (no_method && !self->tried_read_) {
      self->tried_read_ = true;
      self->read("Read");
    }
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  static_cast<PortalAppearance*>(data)->apply(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void PortalAppearance::changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* params, gpointer data) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, NAMESPACE) == 0 && std::strcmp(key, KEY) == 0)
    static_cast<PortalAppearance*>(data)->apply(value);
  g_variant_unref(value);
}

void PortalAppearance::apply(GVariant* value) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  g_object_set(settings, "gtk-application-prefer-dark-theme", prefers_dark(scheme_of(value)) ? TRUE : FALSE,
               nullptr);
}

}  // namespace platform::linux_gtk
