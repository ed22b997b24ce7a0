#include "platform/linux/linux_performance_cores.hpp"

#include <sched.h>

namespace platform {

std::optional<int64_t> LinuxPerformanceCores::query() const {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  return CPU_COUNT(&set);
}

}  // namespace platform
