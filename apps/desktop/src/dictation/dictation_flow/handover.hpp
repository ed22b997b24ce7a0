// The hand-over of one dictation from its recording session to the final stage: the shared text pairs
// through which the previews say how much audio they already cover, the list of pieces rewritten during the
// recording, and the one record (`HandOver`) that carries everything the final stage needs. The final stage
// itself (`finish_dictation` and its closing step) is installed here by the layer that builds it; the
// recording session calls it through `run_final_stage` and `run_closing_step`.
//
// Thread rules: a `TextPair` is one mutex around one (text, count) pair, held only to read or replace the
// pair together; it is shared (reference-counted) between the session, its workers and the final stage,
// any of which may outlive the others. The segment results likewise. A `HandOver` belongs to the recording
// thread, which lends it to the final stage for the length of the call. The installed stage is copied
// under its slot's mutex and called without it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "dictation/dictation_flow/transcript_rewrite.hpp"
#include "input/input_target/input_target.hpp"
#include "persist/state/runtime_state.hpp"

namespace dictation_pipeline {

// A text with the capture-rate sample count (or position) its audio reaches.
struct PairValue {
  std::string text;
  uint64_t count = 0;
  bool operator==(const PairValue&) const = default;
};

class TextPair {
 public:
  PairValue get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::string text, uint64_t count) {
    std::lock_guard lock(mutex_);
    value_.text = std::move(text);
    value_.count = count;
  }

 private:
  mutable std::mutex mutex_;
  PairValue value_;
};
using SharedPair = std::shared_ptr<TextPair>;

// Pieces rewritten during the recording, each under the index of the last frozen piece of its run.
struct SegmentResults {
  std::mutex mutex;
  std::vector<std::pair<uint64_t, SegmentResult>> items;
};
using SharedSegmentResults = std::shared_ptr<SegmentResults>;

// Everything the final stage is given when processing begins. The shared pairs and the segment list are
// never null in a record the session hands over; a default record starts with empty ones.
struct HandOver {
  std::vector<int16_t> samples;          // the whole recording, 16 kHz 16-bit mono
  std::string stt_engine;                // the dictation engine's id, or "unknown"
  std::optional<std::string> stt_model;  // the speech model name by mode; none in custom mode or blank
  SharedPair latest_preview = std::make_shared<TextPair>();  // (live preview text, covered samples)
  uint32_t capture_rate = 16000;  // Hz, never 0 for a recording that reaches the hand-over
  state::SharedRuntimeState state;
  const app::AppHandle* app = nullptr;
  // (committed text, capture-rate sample position where its audio ends)
  SharedPair committed = std::make_shared<TextPair>();
  std::string stt_prompt;
  // Filled by the segment rewriter; stays empty when none ran.
  SharedSegmentResults segment_results = std::make_shared<SegmentResults>();
  std::optional<input_target::InputTarget> target;
  std::optional<std::string> start_bundle_id;  // the landing application when recording began
  uint64_t session = 0;
  bool keep_recordings = false;  // general.retainDictationRecordings at the start of processing
  uint64_t wait_ms = 0;          // the wait for the preview and segmenter workers
  runtime::TimePoint processing_start{};
  // The segment rewriter's task, when one was started; it ends once every producer of pieces is gone or
  // at its first piece after the key went up. The final stage does not wait for it.
  std::optional<runtime::BlockingFuture<void>> rewriter;
};

// What the final stage ends with: an error message, or success with an optional failure code
// ("pasteCopied", "pasteInHistory": the paste failed). Success without a code: the text was pasted (confirmed
// or delivered to a field that could not be read back), or nothing was to paste.
struct FinishOutcome {
  std::optional<std::string> error;
  std::optional<std::string> failure_code;
  bool operator==(const FinishOutcome&) const = default;
};

struct FinalStage {
  // Runs the final stage to its end on the calling (recording) thread.
  std::function<FinishOutcome(HandOver&)> finish_dictation;
  // The closing step after it (cue, status, overlay), on the same thread once the level meter has stopped.
  std::function<void(const HandOver&, const FinishOutcome&)> close_dictation;
};

// Replaces the installed final stage (start-up installs it once; tests install recorders).
void install_finish_dictation(FinalStage stage);

// Calls the installed stage; without one the record is left as it is and the outcome is success.
FinishOutcome run_final_stage(HandOver& handover);
// Calls the installed closing step; nothing without one.
void run_closing_step(const HandOver& handover, const FinishOutcome& outcome);

}  // namespace dictation_pipeline
