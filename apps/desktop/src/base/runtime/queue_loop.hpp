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

// Catches SIGINT, SIGTERM and SIGHUP from now on, whichever thread they reach (libraries start threads of
// their own before main runs, with the signals open): each arrival is noted for `on_quit_signal`, none ends
// the process by itself. Once per process; called again it does nothing.
void catch_quit_signals();
// Calls `on_quit` once, on a thread of its own, when one of them has arrived since `catch_quit_signals`
// (also before this call); false when the signals are not caught or the thread could not start.
bool on_quit_signal(std::function<void()> on_quit);

}  // namespace runtime
