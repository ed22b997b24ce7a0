#pragma once

// Test seams of overlay_panel.hpp: only tests and overlay_panel.cpp include this header.

#include "application/overlay_panel/overlay_panel.hpp"

namespace overlay_panel {

// Forgets the installed panel; the flow's panel goes back to a headless one.
void uninstall_for_tests();

}  // namespace overlay_panel
