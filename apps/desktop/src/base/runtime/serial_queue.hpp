// Serial queues: named queues of tasks that run one at a time, in order of their due time and, for the
// same due time, in the order they were posted. `post` runs a task as soon as the queue gets to it,
// `post_after` once a delay has passed on the queue's clock. On the real clock each queue runs its tasks on
// a thread of its own; on a manual clock nothing runs by itself: the test calls `run_due` (every task that
// is due now, including those that tasks post meanwhile) or `run_until_idle` (steps the clock to each next
// due time until the queue is empty), so timed behaviour is tested deterministically on the test's thread.
//
// Thread rules: `post`, `post_after`, `pending` and `next_due` may be called from any thread, a task of the
// queue included. Tasks of one queue never overlap; they run without the queue's mutex held. A task that
// throws is reported on standard error ("serial queue <name>: task failed: ...") and the queue goes on.
// Destroying a queue lets the running task finish and drops the tasks that have not started. `run_due`
// and `run_until_idle` belong to tests on a manual clock; on the real clock they do nothing.
//
// A queue on the real clock can be handed over to an outside loop (the desktop's main loop serves the main
// queue on the process's main thread): its own thread then ends, the loop is woken after every post and
// runs what is due with `run_ready` on its thread, the only one that calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime/clock.hpp"

namespace runtime {

using Task = std::function<void()>;

class SerialQueue {
 public:
  SerialQueue(std::string name, Clock& clock);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void post(Task task);
  void post_after(Duration delay, Task task);
  void post_at(TimePoint due, Task task);

  const std::string& name() const { return name_; }
  Clock& clock() const { return clock_; }
  // Tasks posted and not yet started.
  std::size_t pending() const;
  // The earliest due time among them.
  std::optional<TimePoint> next_due() const;
  // Whether the calling thread is running a task of this queue (only the queue's own tests ask: it is how
  // they see that a task runs on the queue's thread, a thread-local the queue keeps).
  bool on_queue() const;

  // Runs, on the calling thread, every task that is due at the clock's present time (at most `limit`, so a
  // task that keeps posting itself cannot hold the test forever); returns how many ran.
  std::size_t run_due(std::size_t limit = 100000);
  // Runs what is due, then moves the manual clock to the next due time and runs again, until no task is
  // left or `limit` tasks have run; returns how many ran.
  std::size_t run_until_idle(std::size_t limit = 100000);

  // Hands the running of tasks to an outside loop: the queue's own thread finishes its current task and
  // ends (the call waits for that, so it must not come from a task of this queue); from then on `wake` is
  // called after every post, from the posting thread and without the queue's mutex, and must only arrange
  // for the loop to call `run_ready` soon. A manual-clock queue, or one handed over already, refuses (false).
  bool hand_over_to_loop(std::function<void()> wake);
  // Announces a hand-over to come: from now on the queue's own thread runs no more tasks, so everything
  // posted meanwhile waits for the outside loop and runs on its thread (work for the desktop's drawing thread
  // must never run elsewhere). A manual-clock queue has no thread of its own and ignores it.
  void hold_for_loop();
  // On the loop's thread after a hand-over: runs every task due now (at most `limit`) and returns the due
  // time of the earliest task left, so the loop can wake itself then.
  std::optional<TimePoint> run_ready(std::size_t limit = 1000);

 private:
  struct Impl;
  std::string name_;
  Clock& clock_;
  std::unique_ptr<Impl> impl_;
};

// The application's main queue ("main"), on the real clock.
SerialQueue& main_queue();

}  // namespace runtime
