// The application-presence role: whether the application shows up among the running applications (the
// Dock icon on macOS, a task-bar entry elsewhere) and bringing it to the front. Backends:
//   linux — there is no Dock: the wish is stored, and the window layer applies it as the main window's
//           skip-taskbar hint and raises the window when an activation is pending;
//   sim   — records every call in order.
//   The application icon: on Linux GTK's default icon, which every window of ours carries for the window
//   manager and the task bar; the sim keeps the last one.
// Thread rules: calls may come from any thread; the backends serialise them.
#pragma once

#include <cstdint>
#include <vector>

#include "voxquill/result.hpp"

namespace platform {

// Straight (not premultiplied) RGBA pixels, rows top to bottom.
struct AppIconImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const AppIconImage&) const = default;
};

// A square image of at least 16 px whose buffer holds exactly its pixels.
inline bool valid_app_icon(const AppIconImage& image) {
  return image.width >= 16 && image.width == image.height && image.width <= 4096 &&
         image.rgba.size() == static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
}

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
  // Makes `image` the application's icon. Errors: an image that is not valid_app_icon, the desktop refusing.
  virtual vq::Result<void> set_application_icon(const AppIconImage& image) = 0;
};

}  // namespace platform
