#include "platform/linux/linux_app_presence.hpp"

namespace platform {

void LinuxAppPresence::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mu_);
  policy_ = policy;
}

void LinuxAppPresence::activate_ignoring_other_apps() {
  std::lock_guard lock(mu_);
  activation_pending_ = true;
}

ActivationPolicy LinuxAppPresence::activation_policy() const {
  std::lock_guard lock(mu_);
  return policy_;
}

bool LinuxAppPresence::take_activation_request() {
  std::lock_guard lock(mu_);
  const bool pending = activation_pending_;
  activation_pending_ = false;
  return pending;
}

}  // namespace platform
