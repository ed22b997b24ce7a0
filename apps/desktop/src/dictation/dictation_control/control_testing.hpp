#pragma once

// Test seams of control.hpp: only tests and control.cpp include this header.

#include "dictation/dictation_control/control.hpp"

namespace dictation_pipeline {

void reset_control_roles_for_tests();

}  // namespace dictation_pipeline
