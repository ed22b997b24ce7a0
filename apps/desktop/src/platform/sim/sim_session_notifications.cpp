#include "platform/sim/sim_session_notifications.hpp"

namespace platform {

bool SimSessionNotifications::inject(SessionChange c) {
  std::function<void(SessionChange)> changed;
  {
    std::lock_guard lock(mu_);
    if (!watch_) return false;
    changed = watch_->changed;
  }
  changed(c);
  return true;
}

void SimSessionNotifications::fail_next(std::string message) {
  std::lock_guard lock(mu_);
  fail_ = std::move(message);
}

vq::Result<void> SimSessionNotifications::do_watch(SessionWatch w) {
  std::lock_guard lock(mu_);
  if (fail_) {
    std::string message = std::move(*fail_);
    fail_.reset();
    return vq::fail(vq::ErrorKind::unavailable, std::move(message));
  }
  watch_ = std::move(w);
  return {};
}

}  // namespace platform
