// The epoch preview: the live preview of a dictation whose preview engine decodes whole recordings (an
// offline engine). It decodes the audio of the running epoch again and again, shows the committed text
// joined with the epoch's text as the live preview, and freezes the epoch once its text has settled on a
// sentence end (at least 2 s of audio, the same text twice) or once the epoch holds 20 s of audio. A frozen
// epoch becomes committed text and, for the dictation's own engine (role "same"), a frozen piece for the
// segment rewriter and the new committed pair. A substitute engine's text is only shown.
//
// The freeze rules are a pure function (`epoch_step`) of the preview's state and one decode. `EpochPreview`
// is one pass of the task over its shared values; `run_epoch_preview` is the timed loop around it.
//
// Thread rules: `epoch_step` is pure. An `EpochPreview` belongs to one thread (its task); it takes the
// captured audio's lock only to copy the epoch and each pair's lock only to set it, never two at once. The
// preview stop flag is read without a lock at the top of every pass and after each decode.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_flow/frozen_segments.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "voxquill/result.hpp"

namespace dictation_pipeline {

inline constexpr uint32_t EPOCH_MAX_SECONDS = 20;

struct EpochState {
  uint64_t epoch_start = 0;   // capture-rate position of the epoch's first sample
  uint64_t last_decoded = 0;  // captured length at the last decode
  std::string committed;      // every frozen text joined
  std::string previous;       // the running epoch's text at the last decode; empty after a freeze
  uint64_t first_seen = 0;    // captured length when `previous` first appeared
  uint64_t next_index = 0;    // index of the next frozen piece
  int empty_decodes = 0;      // decodes of the running epoch in a row that gave no text
  bool operator==(const EpochState&) const = default;
};

// The decodes in a row without text after which the running epoch is frozen as empty.
inline constexpr int EPOCH_EMPTY_DECODES = 3;
// Audio given to decodes that showed no text, at most, in recordings of the recording so far.
inline constexpr uint64_t TEXTLESS_DECODE_BUDGET = 2;

// Freezes the running epoch, which gave no text, at captured length `n`: the next epoch begins there.
// Nothing is committed or offered (there is no text), and the committed pair stays where it was.
void freeze_empty(EpochState& state, uint64_t n);

// What one decode leads to, besides the new state.
struct EpochActions {
  std::string joined;                          // the preview text to show
  std::optional<PairValue> latest;             // the latest preview pair to store (role "same")
  std::optional<FrozenSegment> frozen;         // the piece to offer (role "same", on a freeze)
  std::optional<PairValue> committed;          // the committed pair to store (role "same", on a freeze)
  std::optional<uint64_t> sentence_freeze_at;  // capture-rate position of a sentence freeze
  bool froze = false;
  bool operator==(const EpochActions&) const = default;
};

// One non-empty decode of the epoch that ends at captured length `n`.
EpochActions epoch_step(EpochState& state, uint64_t n, std::string_view text, uint32_t rate,
                        uint32_t max_epoch_seconds, bool substitute);

// Decodes 16 kHz 16-bit samples with the preview engine (blocking); an error is skipped.
using EpochDecoder = std::function<vq::Result<std::string>(std::vector<int16_t> samples)>;

struct EpochPreviewParams {
  const app::AppHandle* app = nullptr;
  std::shared_ptr<audio::SampleBuffer> captured;
  uint32_t rate = 0;
  std::shared_ptr<std::atomic<bool>> stop;
  SharedPair latest;
  SharedPair committed;
  FrozenSender sender;
  uint32_t max_epoch_seconds = EPOCH_MAX_SECONDS;
  bool substitute = false;
  EpochDecoder decode;
  runtime::Clock* clock = &runtime::real_clock();
  std::function<void(std::string_view)> dbg;   // the debug log
  std::function<void(std::string_view)> diag;  // standard error
};

class EpochPreview {
 public:
  enum class Next { Wait, Again, Stopped };

  explicit EpochPreview(EpochPreviewParams params);

  // One pass: Wait when too little new audio exists (the loop waits 100 ms), Again after a decode (or a
  // skipped one), Stopped once the stop flag was seen at its top (the performance line is written).
  // The decode budget: an epoch that has shown no text yet is decoded only while the audio given to such
  // decodes that gave no text, this one included, stays within TEXTLESS_DECODE_BUDGET times the recording
  // so far (else Wait);
  // an epoch that shows text decodes at the engine's pace.
  Next pass();

  const EpochState& state() const { return state_; }
  // Gives up the sender at once (the task's end does the same).
  void release_sender() { p_.sender.release(); }

 private:
  EpochPreviewParams p_;
  EpochState state_;
  // 16 kHz samples given to decodes of an epoch that had shown no text yet and gave none.
  uint64_t textless_decoded_ = 0;
  uint64_t decode_total_ms_ = 0;
  runtime::TimePoint started_;
};

// The task: waits 300 ms, then passes until stopped (100 ms between passes that found too little audio).
void run_epoch_preview(EpochPreviewParams params);
// Starts it on the pool; the handle may be dropped (the task ends on its own after the stop flag is set).
runtime::BlockingFuture<void> spawn_epoch_preview(EpochPreviewParams params, runtime::BlockingPool& pool);

}  // namespace dictation_pipeline
