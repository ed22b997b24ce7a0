#pragma once

// Test seams of history.hpp: only tests and history.cpp include this header.

#include "persist/state/history.hpp"

namespace state {

// The next use of the process-wide statistics reads them again from the stored handle's file, as a new
// process would.
void forget_daily_stats_for_tests();

}  // namespace state
