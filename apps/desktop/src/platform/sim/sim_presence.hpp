// The simulated login item and application presence: they remember what was asked and record every call in
// order; the login item can be told to fail.
// Thread rules: any thread; each object's lock guards its state and its record of calls.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_presence.hpp"
#include "platform/login_item.hpp"

namespace platform {

class SimLoginItem final : public LoginItem {
 public:
  enum class Call { Enable, Disable };

  vq::Result<void> enable() override;
  vq::Result<void> disable() override;

  // Every later call fails with this text (nothing: calls succeed again).
  void set_failure(std::optional<std::string> message);
  bool enabled() const;
  std::vector<Call> calls() const;

 private:
  mutable std::mutex mu_;
  bool enabled_ = false;
  std::optional<std::string> failure_;
  std::vector<Call> calls_;
};

class SimAppPresence final : public AppPresence {
 public:
  struct Call {
    enum class Kind { SetPolicy, Activate } kind;
    ActivationPolicy policy = ActivationPolicy::Regular;  // for SetPolicy
    bool operator==(const Call&) const = default;
  };

  void set_activation_policy(ActivationPolicy policy) override;
  void activate_ignoring_other_apps() override;
  vq::Result<void> set_application_icon(const AppIconImage& image) override;

  std::vector<Call> calls() const;
  // The icon last set (nothing before one was).
  std::optional<AppIconImage> application_icon() const;

 private:
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::optional<AppIconImage> icon_;
};

}  // namespace platform
