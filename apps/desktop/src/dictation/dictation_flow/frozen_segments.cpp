#include "dictation/dictation_flow/frozen_segments.hpp"

#include <atomic>

#include "dictation/dictation_pipeline/preview.hpp"
#include "voxquill/commit.hpp"

namespace dictation_pipeline {

struct FrozenSender::Shared {
  explicit Shared(runtime::Clock& clock) : channel(FROZEN_CHANNEL_CAPACITY, clock) {}
  runtime::Channel<FrozenSegment> channel;
  std::atomic<size_t> senders{0};
};

namespace {

void join(const std::shared_ptr<FrozenSender::Shared>& s) {
  if (s) s->senders.fetch_add(1);
}

void leave(std::shared_ptr<FrozenSender::Shared>& s) {
  if (!s) return;
  if (s->senders.fetch_sub(1) == 1) s->channel.close();
  s.reset();
}

size_t utf8_chars(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

FrozenSender::FrozenSender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) { join(shared_); }

FrozenSender::FrozenSender(const FrozenSender& other) : shared_(other.shared_) { join(shared_); }

FrozenSender& FrozenSender::operator=(const FrozenSender& other) {
  if (this != &other) {
    auto incoming = other.shared_;
    join(incoming);
    leave(shared_);
    shared_ = std::move(incoming);
  }
  return *this;
}

FrozenSender& FrozenSender::operator=(FrozenSender&& other) noexcept {
  if (this != &other) {
    leave(shared_);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

FrozenSender::~FrozenSender() { leave(shared_); }

void FrozenSender::release() { leave(shared_); }

runtime::SendStatus FrozenSender::offer(FrozenSegment piece) const {
  if (!shared_) return runtime::SendStatus::Closed;
  return shared_->channel.try_send(std::move(piece));
}

FrozenReceiver::FrozenReceiver(std::shared_ptr<FrozenSender::Shared> shared) : shared_(std::move(shared)) {}

FrozenReceiver::~FrozenReceiver() { close(); }

std::optional<FrozenSegment> FrozenReceiver::recv() {
  if (!shared_) return std::nullopt;
  // Waits in long steps rather than without a deadline, which some clocks cannot represent.
  while (true) {
    if (auto piece = shared_->channel.recv_for(std::chrono::hours(1))) return piece;
    if (shared_->channel.is_drained()) return std::nullopt;
  }
}

void FrozenReceiver::close() {
  if (shared_) shared_->channel.close();
}

std::pair<FrozenSender, FrozenReceiver> frozen_channel(runtime::Clock& clock) {
  auto shared = std::make_shared<FrozenSender::Shared>(clock);
  return {FrozenSender(shared), FrozenReceiver(shared)};
}

bool run_is_ready(std::string_view pending) {
  return utf8_chars(pending) >= SEGMENT_RUN_MIN_CHARS && commit::ends_sentence_at(pending, pending.size());
}

void rewrite_runs(FrozenReceiver& receiver,
                  const std::function<void(uint64_t last_index, const std::string& run)>& rewrite,
                  const std::function<bool()>& stopped) {
  std::string pending;
  while (auto piece = receiver.recv()) {
    if (stopped && stopped()) {
      receiver.close();
      return;
    }
    pending = join_preview(pending, piece->text);
    if (run_is_ready(pending)) {
      rewrite(piece->index, pending);
      pending.clear();
    }
  }
}

}  // namespace dictation_pipeline
