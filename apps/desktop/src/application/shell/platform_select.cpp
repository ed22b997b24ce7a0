#include "application/shell/platform_select.hpp"

#include "platform/linux/linux_platform.hpp"
#include "platform/sim/sim_platform.hpp"

namespace shell {

std::unique_ptr<platform::Platform> make_platform(platform::Backend b) {
  return b == platform::Backend::Linux ? platform::make_linux_platform() : platform::make_sim_platform();
}

}  // namespace shell
