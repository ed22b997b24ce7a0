#pragma once

// Test seams of flow_env.hpp: only tests and flow_env.cpp include this header.

#include "dictation/dictation_pipeline/flow_env.hpp"

namespace dictation_pipeline {

void install_flow_env_for_tests(FlowEnv env);

// Back to the process's own environment.
void reset_flow_env_for_tests();

}  // namespace dictation_pipeline
