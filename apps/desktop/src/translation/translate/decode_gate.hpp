// The one-permit gate of the re-decoding passes (confirm, retire, finalize): at most one of them decodes at
// any moment. Waiting is asynchronous: `acquire` stores the waiter's continuation and returns at once, so a
// waiting pass holds no thread; the permit goes to the waiters in the order they asked (FIFO), and each
// continuation is started through the gate's runner (the process's blocking pool for the process-wide
// gate), which hands it the permit. The permit is a move-only value: destroying it hands the gate to the
// next waiter, however the pass ends.
//
// `RetireGuard`: owned by a running retire pass; when it goes, it empties the row's retire text under that
// text's lock and then clears the retire-in-flight flag (release store), so a new retire pass may start.
//
// Thread rules: any thread; the gate's lock is never held while a continuation runs or is handed to the
// runner. A continuation must not wait for the permit it is about to get.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace translate {

class DecodeGate;

// Holding one is holding the gate.
class GatePermit {
 public:
  GatePermit() = default;
  GatePermit(GatePermit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  GatePermit& operator=(GatePermit&& other) noexcept;
  GatePermit(const GatePermit&) = delete;
  GatePermit& operator=(const GatePermit&) = delete;
  ~GatePermit() { release(); }

  bool held() const { return gate_ != nullptr; }
  // Hands the gate on now (the destructor does the same).
  void release();

 private:
  friend class DecodeGate;
  explicit GatePermit(std::shared_ptr<DecodeGate> gate) : gate_(std::move(gate)) {}
  std::shared_ptr<DecodeGate> gate_;
};

class DecodeGate : public std::enable_shared_from_this<DecodeGate> {
 public:
  using Continuation = std::function<void(GatePermit permit)>;
  // Starts a job somewhere that is not the caller's stack (a pool, a queue).
  using Runner = std::function<void(std::function<void()> job)>;

  // Create through `make`, so permits can keep the gate alive.
  static std::shared_ptr<DecodeGate> make(Runner runner);

  // Queues `then`; it runs through the runner with the permit once every earlier waiter has had it.
  void acquire(Continuation then);

  // Continuations waiting for the permit (not counting the holder).
  std::size_t waiting() const;
  bool held() const;

 private:
  friend class GatePermit;
  explicit DecodeGate(Runner runner) : runner_(std::move(runner)) {}
  void hand_on();
  void start(Continuation then);

  Runner runner_;
  mutable std::mutex mutex_;
  bool held_ = false;
  std::deque<Continuation> waiters_;
};

// The process-wide gate (created on first use), its continuations run on the blocking pool.
DecodeGate& finalize_decode_gate();

// What a retire pass clears at its end: the row's retire text (under its own lock) and its in-flight flag.
// Part of a row's context; the guard keeps it alive through a shared pointer (aliasing a member is fine).
struct RetireState {
  std::mutex text_mutex;
  std::string text;
  std::atomic<bool> in_flight{false};
};

class RetireGuard {
 public:
  // Holds a pass whose caller has marked it in flight.
  explicit RetireGuard(std::shared_ptr<RetireState> state) : state_(std::move(state)) {}
  RetireGuard(RetireGuard&& other) noexcept : state_(std::move(other.state_)) {}
  RetireGuard& operator=(RetireGuard&&) = delete;
  RetireGuard(const RetireGuard&) = delete;
  RetireGuard& operator=(const RetireGuard&) = delete;
  ~RetireGuard();

 private:
  std::shared_ptr<RetireState> state_;
};

}  // namespace translate
