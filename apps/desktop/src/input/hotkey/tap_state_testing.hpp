#pragma once

// Test seams of tap_state.hpp: only tests and tap_state.cpp include this header.

#include "input/hotkey/tap_state.hpp"

namespace hotkey {

// Test support: every static back to its start value.
void reset_hotkey_statics_for_tests();

}  // namespace hotkey
