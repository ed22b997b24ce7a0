#include "platform/input_volume.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

vq::Result<void> InputVolume::set_volume(uint32_t device, float value) {
  if (std::isnan(value)) return vq::fail(vq::ErrorKind::invalid_argument, "input volume is not a number");
  return do_set_volume(device, std::clamp(value, 0.0f, 1.0f));
}

}  // namespace platform
