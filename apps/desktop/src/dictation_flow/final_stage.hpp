// The final stage of one dictation, after the recording stopped: the transcription under a 40 s limit (or
// the live preview when it already covers the recording), the rewrite of what the segment rewriter left
// (joined with its pieces), the correction review, the history record, the paste and the recording.
//
// `finish_dictation` runs on the recording thread and blocks it to the end; the transcription and model
// work run on the blocking pool, the review blocks only this thread. Everything it reaches outside the text
// pipeline comes through `FinalStageEnv`, so the whole stage runs on a test's clock and desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_input/paste.hpp"
#include "dictation_flow/assemble.hpp"
#include "dictation_flow/correction_review.hpp"
#include "dictation_flow/transcript_rewrite.hpp"
#include "recordings/recordings.hpp"
#include "runtime/blocking_pool.hpp"
#include "runtime/clock.hpp"
#include "state/runtime_state.hpp"

namespace dictation_pipeline {

inline constexpr runtime::Duration TRANSCRIPTION_LIMIT = std::chrono::seconds(40);
inline constexpr std::string_view TRANSCRIPTION_TIMED_OUT = "Transcription timed out";

// A text and the number of capture-rate samples (or the sample position) it stands for.
struct TextAndSamples {
  std::string text;
  uint64_t samples = 0;
};

template <class T>
struct Guarded {
  std::mutex mutex;
  T value{};
};

// What the recording session hands over.
struct FinishInputs {
  std::vector<int16_t> samples;  // 16 kHz
  uint64_t capture_rate = 16000;
  std::string stt_engine = "unknown";
  std::optional<std::string> stt_model;
  std::shared_ptr<Guarded<TextAndSamples>> latest_preview = std::make_shared<Guarded<TextAndSamples>>();
  std::shared_ptr<Guarded<TextAndSamples>> committed = std::make_shared<Guarded<TextAndSamples>>();
  std::shared_ptr<Guarded<std::vector<std::pair<size_t, SegmentResult>>>> segment_results =
      std::make_shared<Guarded<std::vector<std::pair<size_t, SegmentResult>>>>();
  std::function<void()> wait_for_rewriter;  // empty: no segment rewriter ran
  std::optional<std::string> target_name;   // the application captured at key-down
  std::optional<std::string> target_bundle_id;
  std::optional<std::string> start_bundle_id;  // the landing application when the recording started
  uint64_t session = 0;
  bool keep_recordings = false;
  std::string stt_prompt;
  uint64_t wait_ms = 0;
  runtime::TimePoint processing_start{};
};

// The paste step as the final stage asks for it: the text, whether the text may be taken off the clipboard
// again, the guard of this session and the confirmation hook.
struct PasteRequest {
  std::string text;
  bool restore_clipboard = true;
  app_input::Guard guard;
  std::function<void()> on_pasted;  // run inside the paste when it was confirmed
};

struct FinalStageEnv {
  runtime::Clock* clock = nullptr;  // nullptr: the real clock
  state::SharedRuntimeState state;
  // Starts the transcription of `samples` (16 kHz); `partials`: the windows may see partial texts.
  std::function<runtime::BlockingFuture<vq::Result<std::string>>(std::vector<int16_t> samples, bool partials)>
      transcribe;
  std::function<SegmentResult(std::string_view text, const std::optional<std::string>& bundle_id)> rewrite;
  std::function<void(const std::string& event, const vq::json::Value& payload)> emit;
  std::function<void(const std::string& stage)> stage;
  std::function<void(const std::string& line)> log;  // information lines of the runtime log
  std::function<std::optional<std::string>()> landing_bundle_id;
  std::function<std::vector<corrections::CandidateSuggestion>(
      const std::string& text, const std::vector<corrections::LearnedCorrection>&)>
      suspects;
  // The correction review; empty: run_correction_review on the env's clock.
  std::function<ReviewedText(ReviewedText before,
                             const std::vector<corrections::CandidateSuggestion>& suspects,
                             const std::optional<std::string>& bundle_id)>
      review;
  std::function<void(const std::string& text, const std::string& unrewritten)> record_activity;
  std::function<app_input::PasteResult(const PasteRequest& request)> paste;
  std::function<void(uint64_t quick_send)> send_keys;  // run under the session guard after a confirmed paste
  std::function<void(const std::string& text)> watch_paste;
  std::function<void(std::vector<int16_t> samples, recordings::RecordingMetadata metadata)> save_recording;
  settings::RewriteLevel level = settings::RewriteLevel::Polish;
  bool auto_copy = false;
};

// The result: an error message, or success with an optional failure code ("pasteCopied", "pasteInHistory").
using FinishResult = vq::Expected<std::optional<std::string>, std::string>;

// Runs the stage; see the file comment.
FinishResult finish_dictation(FinishInputs inputs, const FinalStageEnv& env);

// Whether the live preview stands for the recording: a non-empty preview whose uncovered tail is shorter
// than half a second.
bool preview_covers(const std::string& preview, uint64_t covered, uint64_t samples_16k,
                    uint64_t capture_rate);

}  // namespace dictation_pipeline
