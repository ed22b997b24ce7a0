// The session-notifications role: tells when the desktop session can no longer be listening to the user —
// the screen locked, the displays sleeping, the system about to sleep, or our session no longer the active
// one (a switch to another user). The shared rule lives in the non-virtual call: one watch per role object.
// Backends:
//   linux — GDBus on the system bus: logind's `Lock` of our session, its `PrepareForSleep(true)` and our
//           session's `Active` turning false (our session: `GetSessionByPID` of this process, else
//           XDG_SESSION_ID); on the session bus `org.freedesktop.ScreenSaver`'s `ActiveChanged(true)`.
//           Signals are taken only from the owners of those names. No system bus or no session of ours: one
//           debug line, and the rest is still watched;
//   sim   — records the watch; tests inject the changes.
// Thread rules: `watch` from any thread, once; the changes and the debug lines arrive on a thread of the
// backend's (the sim: the injecting thread), never while `watch` runs on it.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "voxquill/result.hpp"

namespace platform {

enum class SessionChange { ScreenLocked, DisplaySleeping, SystemSleeping, SessionInactive };

std::string_view session_change_name(SessionChange c);

struct SessionWatch {
  // One of the changes happened.
  std::function<void(SessionChange)> changed;
  // What the backend could and could not watch, as debug lines.
  std::function<void(const std::string&)> note;
};

class SessionNotifications {
 public:
  virtual ~SessionNotifications() = default;

  // Starts watching. Errors: a watch without its change callback, a second watch, or the backend refusing.
  vq::Result<void> watch(SessionWatch w);
  bool watching() const { return watching_.load(); }

 protected:
  virtual vq::Result<void> do_watch(SessionWatch w) = 0;

 private:
  std::atomic<bool> watching_{false};
  std::atomic<bool> starting_{false};
};

}  // namespace platform
