// A bounded channel between threads: senders never block (a full channel refuses the item, so an audio
// callback can drop a chunk instead of waiting), receivers wait with a deadline on a `Clock`, and `close`
// ends the stream: after it, sends are refused and receivers take what is left, then get nothing at once.
//
// Thread rules: any number of senders and receivers on any threads. Every member takes the channel's one
// mutex briefly; a receiver waits on the clock with it released. No callback runs under it.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/runtime/clock.hpp"

namespace runtime {

enum class SendStatus {
  Sent,
  Full,    // the item was refused (and destroyed); the channel holds `capacity()` items
  Closed,  // the item was refused; the channel is closed
};

template <class T>
class Channel {
 public:
  // A capacity of 0 is taken as 1.
  Channel(std::size_t capacity, Clock& clock) : capacity_(capacity ? capacity : 1), clock_(clock) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  SendStatus try_send(T item) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return SendStatus::Closed;
      if (items_.size() >= capacity_) return SendStatus::Full;
      items_.push_back(std::move(item));
    }
    cv_.notify_one();
    return SendStatus::Sent;
  }

  std::optional<T> try_recv() {
    std::lock_guard lock(mutex_);
    return pop();
  }

  // Waits until an item comes, the channel is closed and empty, or the deadline passes.
  std::optional<T> recv_until(TimePoint deadline) {
    std::unique_lock lock(mutex_);
    clock_.wait_until(lock, cv_, deadline, [&] { return !items_.empty() || closed_; });
    return pop();
  }
  std::optional<T> recv_for(Duration d) { return recv_until(clock_.now() + d); }
  // The same wait, which also ends (with nothing, unless an item is there) once `interrupted()` holds.
  // `interrupted` is read under the channel's mutex; whoever makes it true then calls `wake`.
  template <class Interrupted>
  std::optional<T> recv_until(TimePoint deadline, Interrupted interrupted) {
    std::unique_lock lock(mutex_);
    clock_.wait_until(lock, cv_, deadline, [&] { return !items_.empty() || closed_ || interrupted(); });
    return pop();
  }

  // Wakes every receiver so it checks its interruption again.
  void wake() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
  }

  // Refuses further sends and wakes every receiver. Items already sent can still be received.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool is_closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Closed and empty: no receive will ever yield an item again.
  bool is_drained() const {
    std::lock_guard lock(mutex_);
    return closed_ && items_.empty();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t capacity() const { return capacity_; }

 private:
  std::optional<T> pop() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> out(std::move(items_.front()));
    items_.pop_front();
    return out;
  }

  const std::size_t capacity_;
  Clock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace runtime
