#pragma once

// Test seams of speech_install_commands.hpp: only tests and speech_install_commands.cpp include this header.

#include "application/commands/speech_install_commands.hpp"

namespace commands {

// Tests: waits (10 s at most) until `n` further callers have joined the running download of `engine`.
bool wait_for_download_joiners_for_tests(local_stt::Engine engine, size_t n);

}  // namespace commands
