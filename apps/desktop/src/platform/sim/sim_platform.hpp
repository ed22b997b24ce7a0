// The simulated desktop as one platform, for tests and headless runs. Built by the shell's platform choice
// and by test fixtures; the back end never names it.
// Thread rules: as each simulated role states; the platform object itself is immutable once made.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace platform {

std::unique_ptr<Platform> make_sim_platform();

}  // namespace platform
