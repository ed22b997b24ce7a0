// The simulated performance-core count: whatever the test sets; a failed query until then.
//
// Thread rules: the answer is guarded by a mutex; tests set it and queries read it from any thread.
#pragma once

#include <mutex>

#include "platform/performance_cores.hpp"

namespace platform {

class SimPerformanceCores final : public PerformanceCores {
 public:
  // The raw answer of the next queries (any value, even 0 or negative); nothing makes them fail.
  void set_answer(std::optional<int64_t> answer);

 protected:
  std::optional<int64_t> query() const override;

 private:
  mutable std::mutex mu_;
  std::optional<int64_t> answer_;
};

}  // namespace platform
