#include "shell/platform_select.hpp"

#include "platform/linux/linux_platform.hpp"
#include "platform/sim/sim_platform.hpp"

namespace platform {

std::unique_ptr<Platform> make_platform(Backend b) {
  return b == Backend::Linux ? make_linux_platform() : make_sim_platform();
}

}  // namespace platform
