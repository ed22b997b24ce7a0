// The permissions role: whether the process may use the accessibility interface and watch the input of the
// session, and asking for accessibility. Backends:
//   linux — accessibility is the accessibility bus (org.a11y.Bus answers GetAddress on the session bus;
//           without it libatspi aborts the process); input monitoring is whether an XInput 2.1 raw-event
//           listener on the display is accepted; asking sets the accessibility bus's IsEnabled (there is no
//           prompt);
//   sim   — scripted answers, requests counted.
// Thread rules: any thread; every call returns within about a second.
#pragma once

#include <cstdint>

namespace platform {

// The answers of an input-monitoring check (the values of IOKit's IOHIDAccessType).
enum class InputAccess : uint8_t { Granted = 0, Denied = 1, Unknown = 2 };

class Permissions {
 public:
  virtual ~Permissions() = default;
  virtual bool accessibility_trusted() = 0;
  virtual InputAccess input_monitoring() = 0;
  // Asks for accessibility trust; the answer comes through `accessibility_trusted` later.
  virtual void request_accessibility() = 0;
};

}  // namespace platform
