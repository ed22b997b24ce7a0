// The performance-core count on Linux: the CPUs this process may run on.
//
// Thread rules: the query keeps no state; any thread.
#pragma once

#include "platform/performance_cores.hpp"

namespace platform {

class LinuxPerformanceCores final : public PerformanceCores {
 protected:
  std::optional<int64_t> query() const override;
};

}  // namespace platform
