#pragma once

// Test seams of gestures.hpp: only tests and gestures.cpp include this header.

#include "input/hotkey/gestures.hpp"

namespace hotkey {

// The sender `send_verified_return` runs on its thread (default: `send_in_frontmost`);
// tests install a recorder. Nothing restores the default but another install.
void install_return_sender_for_tests(std::function<void()> sender);

}  // namespace hotkey
