#include "platform/performance_cores.hpp"

#include <algorithm>

namespace platform {

int32_t PerformanceCores::count() const {
  const std::optional<int64_t> raw = query();
  if (!raw || *raw <= 0) return FALLBACK;
  return static_cast<int32_t>(std::min<int64_t>(*raw, MAX));
}

}  // namespace platform
