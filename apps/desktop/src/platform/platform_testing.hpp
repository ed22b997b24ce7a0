#pragma once

// Test seams of platform.hpp: only tests and platform.cpp include this header.

#include "platform/platform.hpp"

namespace platform {

// Test support: forgets the installed platform.
void reset_current_for_tests();

}  // namespace platform
