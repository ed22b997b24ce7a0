#include "translation/translate/decode_gate.hpp"

#include <utility>

#include "base/runtime/blocking_pool.hpp"

namespace translate {

GatePermit& GatePermit::operator=(GatePermit&& other) noexcept {
  if (this != &other) {
    release();
    gate_ = std::exchange(other.gate_, nullptr);
  }
  return *this;
}

void GatePermit::release() {
  if (auto gate = std::exchange(gate_, nullptr)) gate->hand_on();
}

std::shared_ptr<DecodeGate> DecodeGate::make(Runner runner) {
  return std::shared_ptr<DecodeGate>(new DecodeGate(std::move(runner)));
}

void DecodeGate::acquire(Continuation then) {
  if (!then) return;
  {
    std::lock_guard lock(mutex_);
    if (held_) {
      waiters_.push_back(std::move(then));
      return;
    }
    held_ = true;
  }
  start(std::move(then));
}

void DecodeGate::hand_on() {
  Continuation next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  start(std::move(next));
}

void DecodeGate::start(Continuation then) {
  // The permit travels with the job; a job the runner drops without running releases it on destruction.
  auto permit = std::make_shared<GatePermit>(GatePermit(shared_from_this()));
  runner_([then = std::move(then), permit]() mutable { then(std::move(*permit)); });
}

std::size_t DecodeGate::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

bool DecodeGate::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

DecodeGate& finalize_decode_gate() {
  // Never destroyed: passes may still hold or wait for it at exit.
  static auto* gate = new std::shared_ptr<DecodeGate>(
      DecodeGate::make([](std::function<void()> job) { (void)runtime::spawn_blocking(std::move(job)); }));
  return **gate;
}

RetireGuard::~RetireGuard() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->text_mutex);
    state_->text.clear();
  }
  state_->in_flight.store(false, std::memory_order_release);
}

}  // namespace translate
