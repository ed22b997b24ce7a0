// The application registry on Linux (see platform/app_registry.hpp): a bundle identifier is a desktop-file
// id ("org.example.Editor" names org.example.Editor.desktop in the XDG application folders), read through
// GIO; its icon comes from the GTK icon theme (the theme of no particular display, so no X server is
// needed) and is scaled to the square with GdkPixbuf's best filter.
// The desktop entries by window class are indexed here too (DesktopEntryIndex), for the workspace.
// Thread rules: any thread; the icon lookup runs on the thread of GLib's main loop (the desktop's loop in
// the application, the detached main-context thread elsewhere) and its caller waits for it, at most 5 s.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io/unique_fd.hpp"
#include "platform/app_registry.hpp"

namespace platform {

std::unique_ptr<AppRegistry> make_linux_app_registry();

struct DesktopEntry {
  std::string id;  // the file name without ".desktop"
  std::string name;
  bool operator==(const DesktopEntry&) const = default;
};

// The desktop entries of a list of application folders (earlier folders first), read once and read again
// only when a folder changed: inotify watches every folder that exists, and a folder missing at the last
// reading is looked for on each lookup. Without inotify every lookup reads the folders anew.
// Thread rules: any thread; one lock guards the index.
class DesktopEntryIndex {
 public:
  // The entry whose StartupWMClass matches a WM_CLASS class, else the one whose file name does (ASCII
  // case ignored), each time the first in folder order.
  std::optional<DesktopEntry> for_class(std::string_view wm_class,
                                        const std::vector<std::filesystem::path>& app_dirs);
  // How often the folders were read (for tests).
  int readings() const;

 private:
  bool stale(const std::vector<std::filesystem::path>& app_dirs);
  void read(const std::vector<std::filesystem::path>& app_dirs);

  mutable std::mutex mu_;
  std::optional<std::vector<std::filesystem::path>> dirs_;
  std::vector<std::filesystem::path> missing_;
  file_io::unique_fd watch_;
  std::map<std::string, DesktopEntry> by_startup_class_;  // lower-cased keys
  std::map<std::string, DesktopEntry> by_file_name_;
  int readings_ = 0;
};

}  // namespace platform
