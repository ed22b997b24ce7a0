// The session notifications on Linux (see platform/session_notifications.hpp): logind on the system bus and
// the screen saver on the session bus, watched on a thread of their own with a GLib context of its own, over
// connections of their own.
// Thread rules: as the role states; the watching thread ends when the role object is destroyed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/session_notifications.hpp"

namespace platform {

struct LinuxSessionBuses {
  // D-Bus addresses; nothing means the process's system or session bus.
  std::optional<std::string> system_address;
  std::optional<std::string> session_address;
  // Asked when logind knows no session for this process; nothing means XDG_SESSION_ID.
  std::optional<std::string> session_id;
};

std::unique_ptr<SessionNotifications> make_linux_session_notifications(LinuxSessionBuses buses = {});

}  // namespace platform
