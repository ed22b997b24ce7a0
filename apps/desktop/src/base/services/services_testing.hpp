#pragma once

// Test seams of services.hpp: only tests and services.cpp include this header.

#include "base/services/services.hpp"

namespace services {

// Removes every hook.
void reset_hooks_for_tests();

}  // namespace services
