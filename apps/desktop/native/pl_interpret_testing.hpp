#pragma once

// Test seams of pl_interpret.hpp: only tests and pl_interpret.cpp include this header.

#include "pl_interpret.hpp"

namespace native {

// The instance that `PlInterpret::shared()` answers from now on (nullptr: made again on next use).
void set_shared_interpret_for_tests(std::unique_ptr<PlInterpret> instance);

// Test support: waits (at most 5 s of real time) until the shared instance's queues have run every task
// posted so far; nothing when there is none.
void drain_shared_for_tests();

}  // namespace native
