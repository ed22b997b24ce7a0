#include "platform/sim/sim_permissions.hpp"

namespace platform {

bool SimPermissions::accessibility_trusted() {
  std::lock_guard lock(mu_);
  return trusted_;
}

InputAccess SimPermissions::input_monitoring() {
  std::lock_guard lock(mu_);
  return input_;
}

void SimPermissions::request_accessibility() {
  std::lock_guard lock(mu_);
  ++requests_;
  if (grant_on_request_) trusted_ = true;
}

void SimPermissions::set_accessibility(bool trusted) {
  std::lock_guard lock(mu_);
  trusted_ = trusted;
}

void SimPermissions::set_input_monitoring(InputAccess access) {
  std::lock_guard lock(mu_);
  input_ = access;
}

void SimPermissions::set_grant_on_request(bool grant) {
  std::lock_guard lock(mu_);
  grant_on_request_ = grant;
}

size_t SimPermissions::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace platform
