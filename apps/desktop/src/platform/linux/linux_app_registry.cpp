#include "platform/linux/linux_app_registry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <cstring>
#include <mutex>

#include "platform/linux/glib/glib_owners.hpp"

namespace platform {
namespace {

using glib::ObjectPtr;

// What an application without an icon of its own shows.
constexpr const char* GENERIC_APP_ICON = "application-x-executable";

class LinuxAppRegistry final : public AppRegistry {
 protected:
  vq::Result<RgbaImage> do_icon(const std::string& bundle_id, uint32_t px) override {
    const std::string desktop_id = bundle_id + ".desktop";
    ObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktop_id.c_str()));
    if (!info) return vq::fail(vq::ErrorKind::not_found, "no desktop entry " + desktop_id);
    GIcon* named = g_app_info_get_icon(G_APP_INFO(info.get()));  // owned by the entry

    std::lock_guard g(mutex_);
    if (!theme_) theme_.reset(gtk_icon_theme_new());
    ObjectPtr<GdkPixbuf> pix;
    if (named) pix = load(named, px);
    if (!pix) {
      ObjectPtr<GIcon> generic(g_themed_icon_new(GENERIC_APP_ICON));
      pix = load(generic.get(), px);
    }
    if (!pix) return vq::fail(vq::ErrorKind::unavailable, "the icon theme has no icon for " + desktop_id);
    return to_rgba(pix.get(), px);
  }

 private:
  ObjectPtr<GdkPixbuf> load(GIcon* icon, uint32_t px) {
    ObjectPtr<GtkIconInfo> found(gtk_icon_theme_lookup_by_gicon(theme_.get(), icon, static_cast<gint>(px),
                                                                GTK_ICON_LOOKUP_USE_BUILTIN));
    if (!found) return {};
    return ObjectPtr<GdkPixbuf>(gtk_icon_info_load_icon(found.get(), nullptr));
  }

  // The icon scaled to px × px, as 8-bit RGBA rows without padding.
  static vq::Result<RgbaImage> to_rgba(GdkPixbuf* pix, uint32_t px) {
    ObjectPtr<GdkPixbuf> with_alpha(gdk_pixbuf_add_alpha(pix, FALSE, 0, 0, 0));
    if (!with_alpha) return vq::fail("the icon could not be given an alpha channel");
    ObjectPtr<GdkPixbuf> sized;
    if (static_cast<uint32_t>(gdk_pixbuf_get_width(with_alpha.get())) == px &&
        static_cast<uint32_t>(gdk_pixbuf_get_height(with_alpha.get())) == px) {
      sized = std::move(with_alpha);
    } else {
      sized.reset(gdk_pixbuf_scale_simple(with_alpha.get(), static_cast<int>(px), static_cast<int>(px),
                                          GDK_INTERP_HYPER));
    }
    if (!sized || gdk_pixbuf_get_bits_per_sample(sized.get()) != 8 ||
        gdk_pixbuf_get_n_channels(sized.get()) != 4) {
      return vq::fail("the icon could not be drawn at the size asked for");
    }
    RgbaImage out{px, px, std::vector<uint8_t>(size_t{px} * px * 4)};
    const guchar* rows = gdk_pixbuf_read_pixels(sized.get());
    const size_t stride = static_cast<size_t>(gdk_pixbuf_get_rowstride(sized.get()));
    for (uint32_t y = 0; y < px; ++y)
      std::memcpy(&out.pixels[size_t{y} * px * 4], rows + y * stride, size_t{px} * 4);
    return out;
  }

  std::mutex mutex_;
  ObjectPtr<GtkIconTheme> theme_;  // made on first use
};

}  // namespace

std::unique_ptr<AppRegistry> make_linux_app_registry() { return std::make_unique<LinuxAppRegistry>(); }

}  // namespace platform
