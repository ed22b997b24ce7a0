#pragma once

// Test seams of capture.hpp: only tests and capture.cpp include this header.

#include "input/hotkey/capture.hpp"

namespace hotkey {

// Test support: no capture, the id counter back to 1.
void reset_capture_for_tests();

}  // namespace hotkey
