#pragma once

// Test seams of engine.hpp: only tests and engine.cpp include this header.

#include <functional>

#include "polish/local_llm/engine.hpp"

namespace local_llm {

// A call after every generated token (with the count so far), and a reset of all engine state.
void set_token_hook_for_tests(std::function<void(size_t)> hook);
void reset_for_tests();

}  // namespace local_llm
