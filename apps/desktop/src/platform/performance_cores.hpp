// The performance-core count role: how many fast cores the machine gives this process, which sizes the
// thread pools of the on-device recognizers. Backends:
//   linux — the CPUs in the process's affinity mask (sched_getaffinity); Linux has no performance levels;
//   sim   — a count, or a failure, that the test sets (failure until one is set).
// The shared rule lives here: a failed query or a count of 0 or less gives 4, a count above 8 gives 8.
// Thread rules: calls may come from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

class PerformanceCores {
 public:
  static constexpr int32_t FALLBACK = 4;
  static constexpr int32_t MAX = 8;

  virtual ~PerformanceCores() = default;

  // The usable count: the backend's answer bounded by the rule above.
  int32_t count() const;

 protected:
  // The system's raw answer; nothing when the query failed.
  virtual std::optional<int64_t> query() const = 0;
};

}  // namespace platform
