#include "platform/linux/linux_app_registry.hpp"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/linux/glib/glib_owners.hpp"
#include "platform/linux/glib/main_context_thread.hpp"

namespace platform {
namespace {

using glib::ObjectPtr;

// What an application without an icon of its own shows.
constexpr const char* GENERIC_APP_ICON = "application-x-executable";

// How long a caller waits for the main loop to look an icon up.
constexpr std::chrono::seconds ICON_WAIT{5};

class LinuxAppRegistry final : public AppRegistry {
 protected:
  // GTK's icon theme belongs to the thread of the main loop: the lookup runs there, the caller waits.
  vq::Result<RgbaImage> do_icon(const std::string& bundle_id, uint32_t px) override {
    auto found = glib::call_on_main_context<vq::Result<RgbaImage>>(
        [this, bundle_id, px] { return icon_on_main_loop(bundle_id, px); }, ICON_WAIT);
    if (!found) return vq::fail(vq::ErrorKind::unavailable, "the main loop did not look the icon up in time");
    return std::move(*found);
  }

 private:
  vq::Result<RgbaImage> icon_on_main_loop(const std::string& bundle_id, uint32_t px) {
    const std::string desktop_id = bundle_id + ".desktop";
    ObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new(desktop_id.c_str()));
    if (!info) return vq::fail(vq::ErrorKind::not_found, "no desktop entry " + desktop_id);
    GIcon* named = g_app_info_get_icon(G_APP_INFO(info.get()));  // owned by the entry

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

  ObjectPtr<GtkIconTheme> theme_;  // made on first use, on the main loop's thread
};

}  // namespace

std::unique_ptr<AppRegistry> make_linux_app_registry() { return std::make_unique<LinuxAppRegistry>(); }

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

constexpr uint32_t WATCH_MASK = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

}  // namespace

std::optional<DesktopEntry> DesktopEntryIndex::for_class(std::string_view wm_class,
                                                         const std::vector<std::filesystem::path>& app_dirs) {
  std::lock_guard lock(mu_);
  if (stale(app_dirs)) read(app_dirs);
  const std::string want = ascii_lower(wm_class);
  if (auto it = by_startup_class_.find(want); it != by_startup_class_.end()) return it->second;
  if (auto it = by_file_name_.find(want); it != by_file_name_.end()) return it->second;
  return std::nullopt;
}

int DesktopEntryIndex::readings() const {
  std::lock_guard lock(mu_);
  return readings_;
}

bool DesktopEntryIndex::stale(const std::vector<std::filesystem::path>& app_dirs) {
  if (!dirs_ || *dirs_ != app_dirs || !watch_) return true;
  bool changed = false;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(watch_.get(), buf, sizeof buf);
    if (n > 0) {
      changed = true;
      continue;
    }
    break;  // EAGAIN: nothing more queued
  }
  for (const auto& dir : missing_) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) changed = true;
  }
  return changed;
}

void DesktopEntryIndex::read(const std::vector<std::filesystem::path>& app_dirs) {
  // The watches first: a change made while the folders are read shows at the next lookup.
  watch_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  missing_.clear();
  for (const auto& dir : app_dirs) {
    if (!watch_ || inotify_add_watch(watch_.get(), dir.c_str(), WATCH_MASK) < 0) missing_.push_back(dir);
  }
  by_startup_class_.clear();
  by_file_name_.clear();
  for (const auto& dir : app_dirs) {
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
      if (f.path().extension() != ".desktop") continue;
      std::ifstream in(f.path());
      std::string line, name, startup;
      bool main_group = false;
      while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') main_group = line == "[Desktop Entry]";
        if (!main_group) continue;
        if (line.rfind("Name=", 0) == 0 && name.empty()) name = line.substr(5);
        if (line.rfind("StartupWMClass=", 0) == 0) startup = line.substr(15);
      }
      DesktopEntry e{f.path().stem().string(), name};
      if (!startup.empty()) by_startup_class_.emplace(ascii_lower(startup), e);
      by_file_name_.emplace(ascii_lower(e.id), e);
    }
  }
  dirs_ = app_dirs;
  ++readings_;
}

}  // namespace platform
