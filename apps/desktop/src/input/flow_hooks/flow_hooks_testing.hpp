#pragma once

// Test seams of flow_hooks.hpp: only tests and flow_hooks.cpp include this header.

#include "input/flow_hooks/flow_hooks.hpp"

namespace dictation_pipeline {

// Removes every hook.
void reset_flow_hooks_for_tests();

}  // namespace dictation_pipeline
