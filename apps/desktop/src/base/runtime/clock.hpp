// Time for the back end: steady time for deadlines and intervals, system time for stamps, a sleeper that a
// stop request ends early, and a timed condition wait. Production code takes a `Clock&` (the process-wide
// `real_clock()` unless told otherwise); tests hand it a `ManualClock` and step time with `advance`, so a
// 1.5 s acknowledgement or a 300 s idle release is tested without waiting for it.
//
// Thread rules: every member of a clock may be called from any thread. `sleep_until` and `wait_until` block
// the calling thread; on the manual clock they return only when the test advances time past their deadline,
// when the stop token fires (sleep) or when the condition is notified (wait). `ManualClock::advance` takes
// each parked waiter's own mutex to wake it, so it must not be called while holding a mutex that a waiter
// on this clock waits with.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace runtime {

using SteadyClock = std::chrono::steady_clock;
using Duration = SteadyClock::duration;
using TimePoint = SteadyClock::time_point;
using SystemTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;

  // Steady time: only differences mean something.
  virtual TimePoint now() const = 0;
  // Wall-clock time, for stamps that are shown or stored.
  virtual SystemTime system_now() const = 0;

  // Blocks until `deadline` has come; false when `stop` was requested first (also when it already was).
  virtual bool sleep_until(TimePoint deadline, std::stop_token stop = {}) = 0;
  bool sleep_for(Duration d, std::stop_token stop = {}) { return sleep_until(now() + d, std::move(stop)); }

  // Waits on `cv` with `lock` held on entry and exit until `pred()` holds or `deadline` has come; returns the
  // last value of `pred()`. Whoever makes `pred()` true notifies `cv` as usual.
  template <class Pred>
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, TimePoint deadline,
                  Pred pred) {
    while (!pred()) {
      if (now() >= deadline) return pred();
      wait_step(lock, cv, deadline);
    }
    return true;
  }
  template <class Pred>
  bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Duration d, Pred pred) {
    return wait_until(lock, cv, now() + d, std::move(pred));
  }

  // True for a clock that only moves when a test moves it (serial queues then run only when told to).
  virtual bool is_manual() const { return false; }

 protected:
  // One step of a timed wait: returns after a notification of `cv`, once `deadline` has come, or spuriously.
  virtual void wait_step(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         TimePoint deadline) = 0;
};

// The process's clock: std::chrono's steady and system clocks.
Clock& real_clock();

// A clock for tests. Time stands still until `advance` moves it; every sleeper and timed wait whose deadline
// has then come wakes up. Its system time moves with its steady time from a fixed start.
class ManualClock final : public Clock {
 public:
  // Starts at a steady time well past zero and at 2026-01-01 00:00:00 UTC.
  ManualClock();
  ManualClock(TimePoint start, SystemTime system_start);
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  TimePoint now() const override;
  SystemTime system_now() const override;
  bool sleep_until(TimePoint deadline, std::stop_token stop = {}) override;
  bool is_manual() const override { return true; }

  // Moves time forward (a negative step does nothing) and wakes what has become due.
  void advance(Duration d);
  void advance_to(TimePoint t);

  // Threads blocked in `sleep_until` or `wait_until` on this clock at this moment.
  std::size_t parked() const;
  // The earliest deadline among them, if any (only tests read it: they step the manual clock, their clock).
  std::optional<TimePoint> next_deadline() const;
  // Blocks, for at most `limit` of real time, until at least `n` threads are parked; returns whether they
  // are. Tests call it before `advance` so the step reaches a thread that is really waiting.
  bool wait_parked(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 protected:
  void wait_step(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline) override;

 private:
  struct Waiter;
  void wake_due(TimePoint t);
  void park(TimePoint deadline);
  void unpark(TimePoint deadline);

  mutable std::mutex mutex_;
  std::condition_variable_any sleepers_;    // sleepers wait here
  mutable std::condition_variable parked_;  // `wait_parked` waits here
  TimePoint now_;
  TimePoint start_;
  SystemTime system_start_;
  std::list<TimePoint> deadlines_;  // of every parked thread
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace runtime
