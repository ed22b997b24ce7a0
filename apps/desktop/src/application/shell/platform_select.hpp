// The choice of the platform backend (VOXQUILL_PLATFORM) made into a platform object. It lives in the shell
// because it is the one place that sees both backends. Thread rules: any thread; each call makes a new,
// independent platform.
#pragma once

#include <memory>

#include "platform/platform.hpp"

namespace shell {

std::unique_ptr<platform::Platform> make_platform(platform::Backend b);

}  // namespace shell
