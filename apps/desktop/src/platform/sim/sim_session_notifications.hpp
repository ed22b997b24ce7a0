// The simulated session notifications: records the watch and lets a test play the desktop session (lock the
// screen, sleep, switch users) or make the watch fail. Changes are delivered on the test's thread, inside the
// call that injects them.
// Thread rules: any thread; the record is guarded by one mutex, never held while a change is delivered.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/session_notifications.hpp"

namespace platform {

class SimSessionNotifications final : public SessionNotifications {
 public:
  // Delivers `c` to the watch; false when nothing watches.
  bool inject(SessionChange c);
  // The next watch fails with this message.
  void fail_next(std::string message);

 protected:
  vq::Result<void> do_watch(SessionWatch w) override;

 private:
  mutable std::mutex mu_;
  std::optional<SessionWatch> watch_;
  std::optional<std::string> fail_;
};

}  // namespace platform
