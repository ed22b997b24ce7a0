// Application presence on Linux. There is no Dock: the activation policy is kept as a wish that the window
// layer reads (an accessory application gives its main window the skip-taskbar hint), and an activation is
// kept pending until the window layer takes it and raises the main window.
// Thread rules: any thread; one lock guards the wish and the pending activation.
#pragma once

#include <mutex>

#include "platform/app_presence.hpp"

namespace platform {

class LinuxAppPresence final : public AppPresence {
 public:
  void set_activation_policy(ActivationPolicy policy) override;
  void activate_ignoring_other_apps() override;
  // GTK's default icon, set on the GTK thread.
  vq::Result<void> set_application_icon(const AppIconImage& image) override;

  // The policy last asked for (regular until one is asked for).
  ActivationPolicy activation_policy() const;
  // Whether an activation was asked for since the last call; clears the request.
  bool take_activation_request();

 private:
  mutable std::mutex mu_;
  ActivationPolicy policy_ = ActivationPolicy::Regular;
  bool activation_pending_ = false;
};

}  // namespace platform
