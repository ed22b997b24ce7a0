#pragma once

// Test seams of tray.hpp: only tests and tray.cpp include this header.

#include "application/tray/tray.hpp"

namespace tray {

// Test support: forgets the tray (its icon stays with its platform).
void reset_tray_for_tests();

}  // namespace tray
