#pragma once

// Test seams of ax_text.hpp: only tests and ax_text.cpp include this header.

#include "input/ax_text/ax_text.hpp"

namespace ax_text {

// Forgets the woken processes, as a new process would start.
void forget_woken_for_tests();

}  // namespace ax_text
