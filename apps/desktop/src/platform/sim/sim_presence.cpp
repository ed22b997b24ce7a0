#include "platform/sim/sim_presence.hpp"

namespace platform {

vq::Result<void> SimLoginItem::enable() {
  std::lock_guard lock(mu_);
  calls_.push_back(Call::Enable);
  if (failure_) return vq::fail(*failure_);
  enabled_ = true;
  return {};
}

vq::Result<void> SimLoginItem::disable() {
  std::lock_guard lock(mu_);
  calls_.push_back(Call::Disable);
  if (failure_) return vq::fail(*failure_);
  enabled_ = false;
  return {};
}

void SimLoginItem::set_failure(std::optional<std::string> message) {
  std::lock_guard lock(mu_);
  failure_ = std::move(message);
}

bool SimLoginItem::enabled() const {
  std::lock_guard lock(mu_);
  return enabled_;
}

std::vector<SimLoginItem::Call> SimLoginItem::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void SimAppPresence::set_activation_policy(ActivationPolicy policy) {
  std::lock_guard lock(mu_);
  calls_.push_back({Call::Kind::SetPolicy, policy});
}

void SimAppPresence::activate_ignoring_other_apps() {
  std::lock_guard lock(mu_);
  calls_.push_back({Call::Kind::Activate});
}

vq::Result<void> SimAppPresence::set_application_icon(const AppIconImage& image) {
  if (!valid_app_icon(image)) return vq::fail(vq::ErrorKind::invalid_argument, "not a square RGBA icon");
  std::lock_guard lock(mu_);
  icon_ = image;
  return {};
}

std::optional<AppIconImage> SimAppPresence::application_icon() const {
  std::lock_guard lock(mu_);
  return icon_;
}

std::vector<SimAppPresence::Call> SimAppPresence::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

}  // namespace platform
