#include "platform/linux/linux_app_presence.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <memory>

#include "platform/linux/glib/glib_owners.hpp"
#include "platform/linux/glib/main_context_thread.hpp"

namespace platform {

vq::Result<void> LinuxAppPresence::set_application_icon(const AppIconImage& image) {
  if (!valid_app_icon(image)) return vq::fail(vq::ErrorKind::invalid_argument, "not a square RGBA icon");
  auto copy = std::make_shared<AppIconImage>(image);
  const auto set = glib::call_on_main_context<bool>(
      [copy] {
        if (!glib::gtk_ready()) return false;
        GBytes* bytes = g_bytes_new(copy->rgba.data(), copy->rgba.size());
        glib::ObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
            bytes, GDK_COLORSPACE_RGB, TRUE, 8, copy->width, copy->height, copy->width * 4));
        g_bytes_unref(bytes);
        if (!pixbuf) return false;
        gtk_window_set_default_icon(pixbuf.get());
        return true;
      },
      std::chrono::seconds(5));
  if (!set || !*set) return vq::fail(vq::ErrorKind::unavailable, "GTK took no default icon (no display?)");
  return {};
}

void LinuxAppPresence::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mu_);
  policy_ = policy;
}

void LinuxAppPresence::activate_ignoring_other_apps() {
  std::lock_guard lock(mu_);
  activation_pending_ = true;
}

ActivationPolicy LinuxAppPresence::activation_policy() const {
  std::lock_guard lock(mu_);
  return policy_;
}

bool LinuxAppPresence::take_activation_request() {
  std::lock_guard lock(mu_);
  const bool pending = activation_pending_;
  activation_pending_ = false;
  return pending;
}

}  // namespace platform
