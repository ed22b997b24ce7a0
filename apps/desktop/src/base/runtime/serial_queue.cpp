#include "base/runtime/serial_queue.hpp"

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/runtime/thread_name.hpp"

namespace runtime {
namespace {

// The queue whose task the calling thread is running, if any.
thread_local const SerialQueue* t_running = nullptr;

void run_task(const SerialQueue& queue, Task& task) {
  const SerialQueue* outer = std::exchange(t_running, &queue);
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "serial queue %s: task failed: %s\n", queue.name().c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "serial queue %s: task failed: unknown exception\n", queue.name().c_str());
  }
  t_running = outer;
  task = nullptr;  // whatever the task captured is released before the queue's mutex is taken again
}

}  // namespace

struct SerialQueue::Impl {
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::map<std::pair<TimePoint, std::uint64_t>, Task> tasks;  // (due, posting order)
  std::uint64_t next_seq = 0;
  bool stopping = false;
  bool handed_over = false;    // an outside loop runs the tasks
  bool held = false;           // an outside loop will run them: the own thread runs none
  std::function<void()> wake;  // set once at the hand-over, then only read
  std::thread worker;          // only on a clock that moves by itself, until a hand-over
};

SerialQueue::SerialQueue(std::string name, Clock& clock)
    : name_(std::move(name)), clock_(clock), impl_(std::make_unique<Impl>()) {
  if (clock_.is_manual()) return;
  impl_->worker = named_thread(name_, [this] {
    std::unique_lock lock(impl_->mutex);
    while (!impl_->stopping && !impl_->handed_over) {
      if (impl_->held) {
        impl_->cv.wait(lock, [&] { return impl_->stopping || impl_->handed_over; });
        continue;
      }
      if (impl_->tasks.empty()) {
        impl_->cv.wait(lock, [&] { return impl_->stopping || impl_->handed_over || !impl_->tasks.empty(); });
        continue;
      }
      auto first = impl_->tasks.begin();
      TimePoint due = first->first.first;
      if (clock_.now() < due) {
        // Wakes for a stop, an earlier task, or when this one is due.
        clock_.wait_until(lock, impl_->cv, due, [&] {
          return impl_->stopping || impl_->handed_over || impl_->held ||
                 impl_->tasks.begin()->first.first < due;
        });
        continue;
      }
      Task task = std::move(first->second);
      impl_->tasks.erase(first);
      lock.unlock();
      run_task(*this, task);
      lock.lock();
    }
  });
}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
  std::map<std::pair<TimePoint, std::uint64_t>, Task> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    dropped.swap(impl_->tasks);
  }
}

void SerialQueue::post(Task task) { post_at(clock_.now(), std::move(task)); }

void SerialQueue::post_after(Duration delay, Task task) {
  post_at(clock_.now() + (delay > Duration::zero() ? delay : Duration::zero()), std::move(task));
}

void SerialQueue::post_at(TimePoint due, Task task) {
  if (!task) return;
  bool wake = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->tasks.emplace(std::make_pair(due, impl_->next_seq++), std::move(task));
    wake = impl_->handed_over;
  }
  if (wake) {
    impl_->wake();
  } else {
    impl_->cv.notify_all();
  }
}

void SerialQueue::hold_for_loop() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held = true;
  }
  impl_->cv.notify_all();
}

bool SerialQueue::hand_over_to_loop(std::function<void()> wake) {
  if (clock_.is_manual() || !wake) return false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->handed_over || impl_->stopping) return false;
    impl_->wake = std::move(wake);
    impl_->handed_over = true;
  }
  impl_->cv.notify_all();
  if (impl_->worker.joinable()) impl_->worker.join();
  impl_->wake();  // what was posted before the hand-over
  return true;
}

std::optional<TimePoint> SerialQueue::run_ready(std::size_t limit) {
  std::size_t ran = 0;
  while (true) {
    Task task;
    {
      std::lock_guard lock(impl_->mutex);
      if (!impl_->handed_over) return std::nullopt;
      auto first = impl_->tasks.begin();
      if (first == impl_->tasks.end()) return std::nullopt;
      if (first->first.first > clock_.now() || ran >= limit) return first->first.first;
      task = std::move(first->second);
      impl_->tasks.erase(first);
    }
    run_task(*this, task);
    ++ran;
  }
}

std::size_t SerialQueue::pending() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->tasks.size();
}

std::optional<TimePoint> SerialQueue::next_due() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->tasks.empty()) return std::nullopt;
  return impl_->tasks.begin()->first.first;
}

bool SerialQueue::on_queue() const { return t_running == this; }

std::size_t SerialQueue::run_due(std::size_t limit) {
  if (!clock_.is_manual()) return 0;
  std::size_t ran = 0;
  while (ran < limit) {
    Task task;
    {
      std::lock_guard lock(impl_->mutex);
      auto first = impl_->tasks.begin();
      if (first == impl_->tasks.end() || first->first.first > clock_.now()) return ran;
      task = std::move(first->second);
      impl_->tasks.erase(first);
    }
    run_task(*this, task);
    ++ran;
  }
  return ran;
}

std::size_t SerialQueue::run_until_idle(std::size_t limit) {
  auto* manual = dynamic_cast<ManualClock*>(&clock_);
  if (!manual) return 0;
  std::size_t ran = 0;
  while (ran < limit) {
    ran += run_due(limit - ran);
    if (ran >= limit) break;
    auto due = next_due();
    if (!due) break;
    manual->advance_to(*due);
  }
  return ran;
}

SerialQueue& main_queue() {
  static SerialQueue* queue = new SerialQueue("main", real_clock());
  return *queue;
}

}  // namespace runtime
