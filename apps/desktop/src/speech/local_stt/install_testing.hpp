#pragma once

// Test seams of install.hpp: only tests and install.cpp include this header.

#include "speech/local_stt/install.hpp"

namespace local_stt {

// Tests: the flights of the engine installs, to wait until a second caller has joined the first.
bool wait_for_install_joiners_for_tests(Engine engine, size_t n);

}  // namespace local_stt
