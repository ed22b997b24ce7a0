// The blocking pool: a fixed set of worker threads (an asio thread pool) for work that blocks, such as a
// model load, the decoding of a recording or a download. `spawn_blocking` hands a job to a worker and returns
// a `BlockingFuture`. Waiting on the future with a time limit abandons the wait, never the job: when the
// limit passes the caller gets nothing and goes on, while the job runs to its end on its worker (a lock it
// holds stays held until then) and its result is destroyed when it completes. Nothing here can interrupt
// a running job; a job that must be stoppable takes a std::stop_token of its own.
//
// Thread rules: `spawn_blocking` may be called from any thread, including a worker. A future belongs to one
// waiter at a time (it is move-only); its waits block the caller on the pool's clock. Jobs run on the pool's
// workers in no promised order. Destroying a pool waits until every job handed to it has finished; the
// process-wide `blocking_pool()` is never destroyed, so a job still running at exit does not hold it up.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/runtime/clock.hpp"

namespace runtime {

// What a job of type T yields to its waiter: T itself, or std::monostate for a job that returns nothing.
template <class T>
using Completed = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
class BlockingFuture {
 public:
  BlockingFuture() = default;

  // Whether this future belongs to a job.
  bool valid() const { return state_ != nullptr; }
  // Whether the job has finished (its value may already have been taken). Only tests ask: kept as the
  // future's non-blocking look, beside `valid`.
  bool is_ready() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->done;
  }

  // Waits at most `d` (or until `deadline`) on the pool's clock. Gives the job's value, moved out, the first
  // time it is there; nothing when time ran out (the job goes on) or the value was taken before. An
  // exception that the job threw is thrown here instead.
  std::optional<Completed<T>> wait_until(TimePoint deadline) {
    if (!state_) return std::nullopt;
    return wait_until(deadline, *state_->clock);
  }
  // The same wait with `deadline` on `clock`: for a waiter that keeps time on a clock other than the
  // pool's (a job of the process's pool waited for by a flow on the flow's clock).
  std::optional<Completed<T>> wait_until(TimePoint deadline, Clock& clock) {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    if (!clock.wait_until(lock, state_->cv, deadline, [&] { return state_->done; })) return std::nullopt;
    return take();
  }
  std::optional<Completed<T>> wait_for(Duration d) {
    if (!state_) return std::nullopt;
    return wait_until(state_->clock->now() + d);
  }
  // Waits without a limit.
  std::optional<Completed<T>> wait() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->cv.wait(lock, [&] { return state_->done; });
    return take();
  }

 private:
  friend class BlockingPool;

  struct State {
    explicit State(Clock& c) : clock(&c) {}
    Clock* clock;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<Completed<T>> value;
    std::exception_ptr error;
  };

  explicit BlockingFuture(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::optional<Completed<T>> take() {
    if (state_->error) std::rethrow_exception(std::exchange(state_->error, nullptr));
    return std::exchange(state_->value, std::nullopt);
  }

  std::shared_ptr<State> state_;
};

class BlockingPool {
 public:
  // `threads` workers (at least one), each a thread named `name`; futures wait on `clock`.
  BlockingPool(std::size_t threads, Clock& clock, std::string_view name = "blocking-pool");
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  template <class F>
  auto spawn_blocking(F&& f) -> BlockingFuture<std::invoke_result_t<std::decay_t<F>&>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    using State = typename BlockingFuture<T>::State;
    auto state = std::make_shared<State>(*clock_);
    auto job = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
    submit([state, job] {
      std::optional<Completed<T>> value;
      std::exception_ptr error;
      try {
        if constexpr (std::is_void_v<T>) {
          (*job)();
          value.emplace();
        } else {
          value.emplace((*job)());
        }
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(state->mutex);
        if (value) state->value.emplace(std::move(*value));
        state->error = error;
        state->done = true;
      }
      state->cv.notify_all();
    });
    return BlockingFuture<T>(std::move(state));
  }

  Clock& clock() const { return *clock_; }
  std::size_t threads() const { return threads_; }

 private:
  void submit(std::function<void()> job);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  Clock* clock_;
  std::size_t threads_;
};

// The process-wide pool on the real clock (16 workers: enough that a few abandoned jobs leave room).
BlockingPool& blocking_pool();

template <class F>
auto spawn_blocking(F&& f) {
  return blocking_pool().spawn_blocking(std::forward<F>(f));
}

}  // namespace runtime
