#include "base/runtime/queue_loop.hpp"

#include <signal.h>

#include <system_error>
#include <thread>

namespace runtime {

bool QueueLoop::run(SerialQueue& queue) {
  if (!queue.hand_over_to_loop([this] {
        {
          std::lock_guard lock(mutex_);
          woken_ = true;
        }
        cv_.notify_all();
      }))
    return false;
  Clock& clock = queue.clock();
  std::unique_lock lock(mutex_);
  while (!quit_) {
    woken_ = false;
    lock.unlock();
    const auto next = queue.run_ready();
    lock.lock();
    if (quit_) break;
    if (woken_) continue;
    if (next) {
      clock.wait_until(lock, cv_, *next, [&] { return woken_ || quit_; });
    } else {
      cv_.wait(lock, [&] { return woken_ || quit_; });
    }
  }
  return true;
}

void QueueLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
}

bool on_quit_signal(std::function<void()> on_quit) {
  try {
    std::thread([on_quit = std::move(on_quit)] {
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      on_quit();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace runtime
