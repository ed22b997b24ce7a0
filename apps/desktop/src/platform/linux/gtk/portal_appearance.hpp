// The desktop's light or dark preference, mirrored live into the views: the portal's
// org.freedesktop.appearance color-scheme (org.freedesktop.portal.Settings on the session bus; 1 prefers
// dark, 2 light, 0 or no portal no preference) becomes GTK's gtk-application-prefer-dark-theme, which
// WebKitGTK reports to the pages as prefers-color-scheme. Read once at start (ReadOne, or Read on a portal
// older than version 2) and followed through SettingChanged.
// Thread rules: made, used and destroyed on the GTK thread; every bus call is asynchronous.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <optional>

#include "platform/linux/glib/glib_owners.hpp"

namespace platform::linux_gtk {

// Whether a color-scheme value asks for dark: 1 does; 0, 2 and anything else do not.
bool prefers_dark(std::optional<uint32_t> color_scheme);

class PortalAppearance {
 public:
  PortalAppearance();
  ~PortalAppearance();
  PortalAppearance(const PortalAppearance&) = delete;
  PortalAppearance& operator=(const PortalAppearance&) = delete;

 private:
  static void bus_ready(GObject*, GAsyncResult* result, gpointer self);
  static void read_done(GObject*, GAsyncResult* result, gpointer self);
  static void changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                      GVariant* params, gpointer self);
  void read(const char* method);
  void apply(GVariant* value);

  glib::ObjectPtr<GCancellable> cancel_;
  glib::ObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  bool tried_read_ = false;
};

}  // namespace platform::linux_gtk
