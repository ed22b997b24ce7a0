// The accessibility bus of the session: org.a11y.Bus on the session bus hands out its address. libatspi
// aborts the process when no accessibility bus is reachable, so every AT-SPI user asks here first. No
// session bus is started on our behalf: without DBUS_SESSION_BUS_ADDRESS or $XDG_RUNTIME_DIR/bus there is
// none.
// Thread rules: any thread; each call waits at most its time-out.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "voxquill/result.hpp"

namespace platform {

inline constexpr std::chrono::milliseconds A11Y_BUS_TIMEOUT{1000};

// The address that org.a11y.Bus answers to GetAddress, or nothing when it does not answer in time.
std::optional<std::string> a11y_bus_address(std::chrono::milliseconds timeout = A11Y_BUS_TIMEOUT);
bool a11y_bus_reachable(std::chrono::milliseconds timeout = A11Y_BUS_TIMEOUT);
// Sets the bus's org.a11y.Status IsEnabled property (applications then expose their accessibility trees).
vq::Result<void> set_a11y_enabled(bool enabled, std::chrono::milliseconds timeout = A11Y_BUS_TIMEOUT);
// That property as it is; nothing when the bus does not answer in time.
std::optional<bool> a11y_enabled(std::chrono::milliseconds timeout = A11Y_BUS_TIMEOUT);

}  // namespace platform
