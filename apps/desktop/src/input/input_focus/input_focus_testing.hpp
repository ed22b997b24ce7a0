#pragma once

// Test seams of input_focus.hpp: only tests and input_focus.cpp include this header.

#include "input/input_focus/input_focus.hpp"

namespace input_focus {

// Probes registered and not finished.
std::size_t running_probes_for_tests();

}  // namespace input_focus
