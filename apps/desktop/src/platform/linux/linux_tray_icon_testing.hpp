#pragma once

// Test seams of linux_tray_icon.hpp: only tests and linux_tray_icon.cpp include this header.

#include "platform/linux/linux_tray_icon.hpp"

namespace platform {

// Tests: the next icon's first indicator behaves as one that missed the host (it keeps a reference to
// itself and counts as unregistered), and it is looked at as soon as the host appears.
void miss_next_tray_host_for_tests();

}  // namespace platform
