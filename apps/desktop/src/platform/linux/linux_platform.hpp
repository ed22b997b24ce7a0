// The real desktop on Linux as one platform: every role backed by the desktop's own services. Built by the
// shell's platform choice and by the Linux integration tests; the back end never names it.
// Thread rules: as each role states; the platform object itself is immutable once made.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace platform {

std::unique_ptr<Platform> make_linux_platform();

}  // namespace platform
