// The tray role: the one status icon of the process, its image, its tool tip and its menu, with the events
// that come back from it (an entry chosen, the menu opened, a tray host present or gone). The shared rules
// live in the non-virtual calls: one icon per process, an image whose pixel buffer matches its size, menu
// entries with unique non-empty ids and UTF-8 texts, separators without id or text. Backends:
//   linux — Ayatana AppIndicator (a StatusNotifierItem with its menu exported over dbusmenu, built from a GTK
//           menu). The image is written to a private folder as PNG and shown by name; the hint follows its
//           label after two em spaces (menus there have no tab stops or hint colours). AppIndicator reports
//           no clicks on the icon: the host's calls that open the menu (or activate the icon) count as the
//           click. Without a StatusNotifierWatcher on the session bus the icon is not shown; `host` says so;
//   sim   — records the menu and image; tests choose entries, open the menu and set the host present.
// Thread rules: calls may come from any thread; the backend runs its toolkit calls on its own toolkit thread
// (the GTK main thread on Linux) and waits for them. Events are delivered on that thread, never while the
// caller of a call here waits for it on the same thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "voxquill/result.hpp"

namespace platform {

// Straight (not premultiplied) RGBA pixels, rows top to bottom.
struct TrayImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const TrayImage&) const = default;
};

struct TrayMenuItem {
  enum class Kind { Plain, Check, Separator };
  Kind kind = Kind::Plain;
  std::string id;     // empty for a separator
  std::string label;  // the entry's text
  std::string hint;   // shown after the label (a hot key), may be empty
  bool enabled = true;
  bool checked = false;  // check items only
  bool operator==(const TrayMenuItem&) const = default;
};

struct TrayEvents {
  // An entry was chosen (its id).
  std::function<void(const std::string& id)> chosen;
  // The icon was clicked or its menu opened.
  std::function<void()> opened;
  // Whether a tray host shows the icon; told on every change, the first time soon after creation.
  std::function<void(bool present)> host;
};

struct TrayIconSetup {
  std::string id;
  std::string tooltip;
  TrayImage image;
  std::vector<TrayMenuItem> menu;
  TrayEvents events;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;

  // Creates the icon. Errors: invalid arguments, an icon that exists already, or the desktop refusing.
  vq::Result<void> create(TrayIconSetup setup);
  // Replace the image or the whole menu of the created icon. Errors: invalid arguments, no icon yet.
  vq::Result<void> set_image(TrayImage image);
  vq::Result<void> set_menu(std::vector<TrayMenuItem> menu);
  bool created() const;

 protected:
  virtual vq::Result<void> do_create(TrayIconSetup setup) = 0;
  virtual vq::Result<void> do_set_image(TrayImage image) = 0;
  virtual vq::Result<void> do_set_menu(std::vector<TrayMenuItem> menu) = 0;

 private:
  std::atomic<bool> created_{false};
  std::atomic<bool> creating_{false};
};

// The shared checks, for backends and tests: nothing when valid, else what is wrong.
vq::Result<void> check_tray_image(const TrayImage& image);
vq::Result<void> check_tray_menu(const std::vector<TrayMenuItem>& menu);

}  // namespace platform
