#pragma once

// Test seams of sounds.hpp: only tests and sounds.cpp include this header.

#include "capture/sounds/sounds.hpp"

namespace sounds {

// Test support: forgets `CUE_DIR`.
void reset_cue_dir_for_tests();

}  // namespace sounds
