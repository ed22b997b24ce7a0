#pragma once

// Test seams of emit.hpp: only tests, benchmarks and emit.cpp include this header.

#include "translation/translate/emit.hpp"

namespace translate {

// Replaces the emission's environment (`emit_env()`; missing members are taken from the process's own), and
// puts the process's own back.
void install_emit_env_for_tests(EmitEnv env);
void reset_emit_env_for_tests();

}  // namespace translate
