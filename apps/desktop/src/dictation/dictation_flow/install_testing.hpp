#pragma once

// Test seams of install.hpp: only tests and install.cpp include this header.

#include "dictation/dictation_flow/install.hpp"

namespace dictation_flow {

// Removes what `install_dictation_flow` installed.
void reset_dictation_flow_for_tests();

}  // namespace dictation_flow
