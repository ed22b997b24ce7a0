// Loops that run a handed-over serial queue on the calling thread, for a desktop without a loop of its own
// (the simulated one; the Linux desktop serves the main queue from GTK's loop), and the wait for the
// process's quit signals.
//
// Thread rules: `QueueLoop::run` blocks the calling thread, which becomes the queue's; `quit` may be called
// from any thread, a task of the queue included, also before `run`.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "base/runtime/serial_queue.hpp"

namespace runtime {

class QueueLoop {
 public:
  // Hands `queue` over to this loop and runs its tasks when they are due until `quit`; false at once when
  // the queue cannot be handed over (a manual clock, or another loop has it).
  bool run(SerialQueue& queue);
  void quit();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  bool quit_ = false;
};

// Calls `on_quit` once, on a thread of its own, when SIGINT or SIGTERM arrives. The caller has blocked both
// signals in every thread (shell::block_quit_signals before any thread starts); false when the thread could
// not start.
bool on_quit_signal(std::function<void()> on_quit);

}  // namespace runtime
