#pragma once

// Test seams of loop.hpp: only tests, benchmarks and loop.cpp include this header.

#include "translation/translate/loop.hpp"

namespace translate {

// Replaces the loop's environment (`loop_env()`; missing members come from `LoopEnv::process()`), and puts
// the process's own back.
void install_loop_env_for_tests(LoopEnv env);
void reset_loop_env_for_tests();

}  // namespace translate
