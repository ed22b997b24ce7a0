#pragma once

// Test seams of logging.hpp: only tests and logging.cpp include this header.

#include "base/logging/logging.hpp"

namespace logging {

// The one listener of the process from now on; returns the previous one.
Listener set_listener_for_tests(Listener listener);

}  // namespace logging
