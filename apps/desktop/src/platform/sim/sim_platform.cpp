// The simulated desktop used by tests and headless runs.
#include "platform/sim/sim_platform.hpp"

namespace platform {

std::unique_ptr<SimPlatform> make_sim_platform() { return std::make_unique<SimPlatform>(); }

}  // namespace platform
