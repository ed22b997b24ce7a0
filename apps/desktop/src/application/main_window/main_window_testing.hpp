#pragma once

// Test seams of main_window.hpp: only tests and main_window.cpp include this header.

#include "application/main_window/main_window.hpp"

namespace main_window {

void reset_window_layer_for_tests();

}  // namespace main_window
