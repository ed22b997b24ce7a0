// The workspace role over X11 and /proc (see platform/workspace.hpp). The frontmost application is the
// window named by the root's `_NET_ACTIVE_WINDOW` (an EWMH window manager keeps it), else the top-level that
// holds the input focus (a bare X server); its process is `_NET_WM_PID`. The application id is, in this
// order: `_GTK_APPLICATION_ID`, the id in the process's systemd scope (/proc/<pid>/cgroup), the desktop
// entry whose StartupWMClass or file name matches WM_CLASS, the WM_CLASS class; its name the entry's Name,
// else the class. The desktop entries are indexed once and read again only when a folder changed. The launch
// time is the process's start ticks (/proc/<pid>/stat) over the boot time
// (/proc/stat btime). The display is opened on first use.
// Thread rules: any thread; one lock guards the connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/linux_app_registry.hpp"
#include "platform/workspace.hpp"

namespace platform::x11 {

// The WM_CLASS of a window: its instance and class names.
struct WindowClass {
  std::string instance;
  std::string name;
  bool operator==(const WindowClass&) const = default;
};

class LinuxWorkspace : public Workspace {
 public:
  // The WM_CLASS of the frontmost window, when it belongs to that process.
  virtual std::optional<WindowClass> frontmost_class(std::int32_t pid) = 0;
  // The process of the frontmost window, without its application id and name (fewer questions to the server
  // than `frontmost`).
  virtual std::optional<std::int32_t> frontmost_pid() = 0;
};

std::unique_ptr<LinuxWorkspace> make_linux_workspace();

// The parts that read files, for tests.
// The launch time from a /proc/<pid>/stat line and the boot time; nothing for a zombie or a malformed line.
std::optional<LaunchTime> launch_time_from_stat(std::string_view stat_line, long long boot_time,
                                                long ticks_per_s);
// The application id in a /proc/<pid>/cgroup text ("app-gnome-org.gnome.Foo-1234.scope" → "org.gnome.Foo").
std::optional<std::string> app_id_from_cgroup(std::string_view cgroup);
using platform::DesktopEntry;
// The desktop entry matching a WM_CLASS class (StartupWMClass, else the file name, ASCII case ignored), read
// from the folders anew (the workspace itself keeps a DesktopEntryIndex).
std::optional<DesktopEntry> desktop_entry_for_class(std::string_view wm_class,
                                                    const std::vector<std::filesystem::path>& app_dirs);

}  // namespace platform::x11
