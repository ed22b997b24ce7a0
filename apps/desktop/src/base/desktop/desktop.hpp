// What the insertion code works on: the four desktop roles, the clock its waits run on and the main queue
// that runs activations. Production code takes `process_desktop()` (the installed platform, the real clock
// and the application's main queue); tests build one over the simulated desktop, a manual clock and a queue
// of their own. Thread rules: a Desktop is a bundle of references; what it names states its own rules.
#pragma once

#include <optional>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "platform/accessibility.hpp"
#include "platform/keys.hpp"
#include "platform/pasteboard.hpp"
#include "platform/workspace.hpp"

namespace desktop {

struct Desktop {
  platform::Workspace& workspace;
  platform::Pasteboard& pasteboard;
  platform::Keys& keys;
  platform::Accessibility& ax;
  runtime::Clock& clock;
  runtime::SerialQueue& main;
};

// The desktop of the running process; nothing before a platform is installed.
std::optional<Desktop> process_desktop();

}  // namespace desktop
