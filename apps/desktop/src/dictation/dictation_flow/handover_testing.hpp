#pragma once

// Test seams of handover.hpp: only tests and handover.cpp include this header.

#include "dictation/dictation_flow/handover.hpp"

namespace dictation_pipeline {

void reset_finish_dictation_for_tests();

}  // namespace dictation_pipeline
