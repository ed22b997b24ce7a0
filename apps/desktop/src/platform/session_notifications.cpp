#include "platform/session_notifications.hpp"

namespace platform {

std::string_view session_change_name(SessionChange c) {
  switch (c) {
    case SessionChange::ScreenLocked:
      return "screen locked";
    case SessionChange::DisplaySleeping:
      return "display sleeping";
    case SessionChange::SystemSleeping:
      return "system sleeping";
    case SessionChange::SessionInactive:
      return "user session inactive";
  }
  return "unknown";
}

vq::Result<void> SessionNotifications::watch(SessionWatch w) {
  if (!w.changed)
    return vq::fail(vq::ErrorKind::invalid_argument, "a session watch needs its change callback");
  if (!w.note) w.note = [](const std::string&) {};
  if (starting_.exchange(true))
    return vq::fail(vq::ErrorKind::invalid_argument, "the session is watched already");
  auto r = do_watch(std::move(w));
  if (!r) {
    starting_.store(false);
    return r;
  }
  watching_.store(true);
  return {};
}

}  // namespace platform
