// The application-presence role: whether the application shows up among the running applications (the
// Dock icon on macOS, a task-bar entry elsewhere) and bringing it to the front. Backends:
//   linux — there is no Dock: the wish is stored, and the window layer applies it as the main window's
//           skip-taskbar hint and raises the window when an activation is pending;
//   sim   — records every call in order.
// Thread rules: calls may come from any thread; the backends serialise them.
#pragma once

namespace platform {

enum class ActivationPolicy {
  Regular,    // shown like any application (Dock icon, task-bar entry)
  Accessory,  // no Dock icon or task-bar entry; windows still appear
};

class AppPresence {
 public:
  virtual ~AppPresence() = default;
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  // Brings the application to the front, even when another application is active.
  virtual void activate_ignoring_other_apps() = 0;
};

}  // namespace platform
