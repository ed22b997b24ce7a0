#include "platform/sim/sim_performance_cores.hpp"

namespace platform {

void SimPerformanceCores::set_answer(std::optional<int64_t> answer) {
  std::lock_guard lock(mu_);
  answer_ = answer;
}

std::optional<int64_t> SimPerformanceCores::query() const {
  std::lock_guard lock(mu_);
  return answer_;
}

}  // namespace platform
