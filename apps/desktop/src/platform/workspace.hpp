// The workspace role: which application is frontmost, whether a process still runs and when it was launched,
// and bringing an application to the front. Backends:
//   linux — `_NET_ACTIVE_WINDOW` → `_NET_WM_PID` (with no EWMH window manager: the top-level of the input
//           focus); the application id from `_GTK_APPLICATION_ID`, the pid's cgroup scope, a desktop entry
//           matching WM_CLASS, or the WM_CLASS class; launch time from /proc/<pid>/stat; activation by the
//           `_NET_ACTIVE_WINDOW` message, or raise-and-focus without a window manager;
//   sim   — the simulated desktop's applications.
// The back end runs `activate` as a job of the main queue (app_input::activate_pid), never directly.
// Thread rules: calls may come from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Seconds since 2001-01-01 00:00:00 UTC. With the process id it names one run of an application; it is
// computed from the same integers on every call, so it compares for exact equality.
using LaunchTime = double;

struct AppInfo {
  std::int32_t pid = 0;
  std::string name;
  std::string bundle_id;  // the application id; may be empty
  bool operator==(const AppInfo&) const = default;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // The frontmost application as the desktop reports it, nothing when there is none.
  virtual std::optional<AppInfo> frontmost() = 0;
  // Whether `frontmost` would name this process with an application id; a backend may tell it with fewer
  // questions than the whole answer takes.
  virtual bool frontmost_is(std::int32_t pid) {
    auto app = frontmost();
    return app && app->pid == pid && !app->bundle_id.empty();
  }
  // The launch time of a running process; nothing when none runs under that id (a zombie has terminated).
  virtual std::optional<LaunchTime> launch_time(std::int32_t pid) = 0;
  virtual bool is_running(std::int32_t pid) = 0;
  // Brings the application to the front; false when it was not found or refused.
  virtual bool activate(std::int32_t pid) = 0;
};

}  // namespace platform
