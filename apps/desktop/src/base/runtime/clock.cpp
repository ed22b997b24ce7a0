#include "base/runtime/clock.hpp"

#include <algorithm>
#include <vector>

namespace runtime {
namespace {

class RealClock final : public Clock {
 public:
  TimePoint now() const override { return SteadyClock::now(); }
  SystemTime system_now() const override { return std::chrono::system_clock::now(); }

  bool sleep_until(TimePoint deadline, std::stop_token stop) override {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }

 protected:
  void wait_step(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

Clock& real_clock() {
  static RealClock clock;
  return clock;
}

// One thread parked in a timed condition wait. `gate` orders the waker against the waiter leaving: the waker
// touches the waiter's mutex and condition only while `gone` is false, and the waiter sets `gone` (without
// holding its own mutex) before either can disappear.
struct ManualClock::Waiter {
  std::mutex* user_mutex = nullptr;
  std::condition_variable* cv = nullptr;
  TimePoint deadline;
  std::mutex gate;
  bool gone = false;
};

ManualClock::ManualClock()
    : ManualClock(TimePoint{} + std::chrono::hours(24), SystemTime{} + std::chrono::seconds(1767225600)) {}

ManualClock::ManualClock(TimePoint start, SystemTime system_start)
    : now_(start), start_(start), system_start_(system_start) {}

TimePoint ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

SystemTime ManualClock::system_now() const {
  std::lock_guard lock(mutex_);
  return system_start_ + std::chrono::duration_cast<SystemTime::duration>(now_ - start_);
}

void ManualClock::park(TimePoint deadline) {
  deadlines_.push_back(deadline);
  parked_.notify_all();
}

void ManualClock::unpark(TimePoint deadline) {
  auto it = std::find(deadlines_.begin(), deadlines_.end(), deadline);
  if (it != deadlines_.end()) deadlines_.erase(it);
}

bool ManualClock::sleep_until(TimePoint deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  park(deadline);
  bool due = sleepers_.wait(lock, stop, [&] { return now_ >= deadline; });
  unpark(deadline);
  return due;
}

void ManualClock::wait_step(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            TimePoint deadline) {
  auto me = std::make_shared<Waiter>();
  me->user_mutex = lock.mutex();
  me->cv = &cv;
  me->deadline = deadline;
  {
    std::lock_guard guard(mutex_);
    if (now_ >= deadline) return;
    waiters_.push_back(me);
    park(deadline);
  }
  // Either the owner of the condition notifies it, or `advance` does, holding the caller's mutex so the
  // notification cannot fall between the registration above and this wait.
  cv.wait(lock);
  // Leave without holding the caller's mutex, so a waker that holds `gate` and wants that mutex can finish.
  lock.unlock();
  {
    std::lock_guard gate(me->gate);
    me->gone = true;
  }
  {
    std::lock_guard guard(mutex_);
    waiters_.remove(me);
    unpark(deadline);
  }
  lock.lock();
}

void ManualClock::advance(Duration d) {
  if (d <= Duration::zero()) return;
  TimePoint t;
  {
    std::lock_guard lock(mutex_);
    t = now_ + d;
  }
  advance_to(t);
}

void ManualClock::advance_to(TimePoint t) {
  {
    std::lock_guard lock(mutex_);
    if (t <= now_) return;
    now_ = t;
  }
  sleepers_.notify_all();
  wake_due(t);
}

void ManualClock::wake_due(TimePoint t) {
  std::vector<std::shared_ptr<Waiter>> due;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : waiters_) {
      if (w->deadline <= t) due.push_back(w);
    }
  }
  for (auto& w : due) {
    std::lock_guard gate(w->gate);
    if (w->gone) continue;
    std::lock_guard user(*w->user_mutex);
    w->cv->notify_all();
  }
}

std::size_t ManualClock::parked() const {
  std::lock_guard lock(mutex_);
  return deadlines_.size();
}

std::optional<TimePoint> ManualClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  if (deadlines_.empty()) return std::nullopt;
  return *std::min_element(deadlines_.begin(), deadlines_.end());
}

bool ManualClock::wait_parked(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return parked_.wait_for(lock, limit, [&] { return deadlines_.size() >= n; });
}

}  // namespace runtime
