// Pieces of a running dictation that no later preview will change (`FrozenSegment`), the bounded channel
// that carries them from their producers (the segmenter thread, the epoch preview) to the segment rewriter,
// and the rewriter's loop, which joins pieces into sentence-sized runs and rewrites each run once it ends a
// sentence.
//
// The channel has room for 32 pieces. Senders never wait: a piece offered to a full channel, or to one
// whose receiving end is gone, is dropped. Every `FrozenSender` is a counted handle; when the last one is
// destroyed the channel ends, and the receiver takes what is queued and then sees the end.
//
// Thread rules: senders and the receiver may live on any threads; each handle belongs to one thread at a
// time. The receiver waits on the channel's clock without a deadline. `rewrite_runs` calls its `rewrite`
// on the calling thread, one run at a time, in arrival order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/runtime/channel.hpp"
#include "base/runtime/clock.hpp"

namespace dictation_pipeline {

struct FrozenSegment {
  uint64_t index = 0;  // position in its producer's sequence, counted whether or not the piece was queued
  std::string text;    // the transcription of exactly this piece
  bool operator==(const FrozenSegment&) const = default;
};

inline constexpr size_t FROZEN_CHANNEL_CAPACITY = 32;

class FrozenReceiver;

class FrozenSender {
 public:
  // A handle on no channel: its offers fail with Closed.
  FrozenSender() = default;
  FrozenSender(const FrozenSender& other);
  FrozenSender& operator=(const FrozenSender& other);
  FrozenSender(FrozenSender&& other) noexcept = default;
  FrozenSender& operator=(FrozenSender&& other) noexcept;
  ~FrozenSender();

  // Offers the piece without waiting; Full or Closed when it was dropped.
  runtime::SendStatus offer(FrozenSegment piece) const;
  // Gives up this handle at once (as its destruction would).
  void release();

  struct Shared;

 private:
  friend std::pair<FrozenSender, FrozenReceiver> frozen_channel(runtime::Clock& clock);
  explicit FrozenSender(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
  friend class FrozenReceiver;
};

class FrozenReceiver {
 public:
  FrozenReceiver(FrozenReceiver&&) noexcept = default;
  FrozenReceiver& operator=(FrozenReceiver&&) noexcept = default;
  ~FrozenReceiver();

  // The next piece; nothing once the channel has ended (every sender gone, or the receiver closed) and
  // nothing is queued.
  std::optional<FrozenSegment> recv();
  // Closes the receiving end: every later offer fails with Closed.
  void close();

 private:
  friend std::pair<FrozenSender, FrozenReceiver> frozen_channel(runtime::Clock& clock);
  explicit FrozenReceiver(std::shared_ptr<FrozenSender::Shared> shared);
  std::shared_ptr<FrozenSender::Shared> shared_;
};

// A new channel with one sender (copy it for more) and its receiver.
std::pair<FrozenSender, FrozenReceiver> frozen_channel(runtime::Clock& clock = runtime::real_clock());

// A run of pending text is rewritten once it holds at least this many characters and ends a sentence.
inline constexpr size_t SEGMENT_RUN_MIN_CHARS = 13;

// Whether the pending text is ready to be rewritten as one run.
bool run_is_ready(std::string_view pending);

// The segment rewriter's loop: takes pieces until the channel ends, joins them with `join_preview`, and
// hands each ready run to `rewrite` with the index of its last piece. Pending text left at the end is
// dropped (the final stage rewrites it with the tail). Once `stopped` answers true (the key is up), no
// further run is started: the receiver is closed and what is queued is dropped, so a slow rewriter never
// keeps the user waiting after the recording; the final stage rewrites that text in its own pass.
void rewrite_runs(FrozenReceiver& receiver,
                  const std::function<void(uint64_t last_index, const std::string& run)>& rewrite,
                  const std::function<bool()>& stopped = {});

}  // namespace dictation_pipeline
