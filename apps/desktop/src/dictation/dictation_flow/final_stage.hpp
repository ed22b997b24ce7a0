// The final stage of one dictation, after the recording stopped: the transcription under a 40 s limit (or
// the live preview when it already covers the recording), the rewrite of what the segment rewriter left
// (joined with its pieces), the correction review, the history record, the paste and the recording. A
// transcription that fails, for whatever reason, keeps the recording and the failure line says where.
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
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "capture/recordings/recordings.hpp"
#include "dictation/dictation_flow/assemble.hpp"
#include "dictation/dictation_flow/correction_review.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/transcript_rewrite.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "input/app_input/paste.hpp"
#include "input/ax_text/ax_text.hpp"
#include "persist/state/runtime_state.hpp"

namespace dictation_pipeline {

inline constexpr runtime::Duration TRANSCRIPTION_LIMIT = std::chrono::seconds(40);
inline constexpr std::string_view TRANSCRIPTION_TIMED_OUT = "Transcription timed out";

// Where a confirmed paste landed: the process and the focused field that shows the text.
struct ConfirmedPaste {
  int32_t pid = 0;
  std::optional<ax_text::Element> field;
  std::string value;  // the field's value with the text in it
};

// The paste step as the final stage asks for it: the text, whether the text may be taken off the clipboard
// again, the guard of this session and the confirmation hook.
struct PasteRequest {
  std::string text;
  bool restore_clipboard = true;
  app_input::Guard guard;
  std::function<void(const ConfirmedPaste& where)> on_pasted;  // run inside the paste when it was confirmed
};

// The application a dictation is recorded for in the history.
struct TargetApp {
  std::string name;
  std::string bundle_id;
};

struct FinalStageEnv {
  runtime::Clock* clock = nullptr;  // nullptr: the real clock
  // Starts the transcription of `samples` (16 kHz); `partials`: the windows may see partial texts; `stop`:
  // requested when the stage abandons the transcription (it is then cancelled where it can be, and sends
  // the windows nothing more).
  std::function<runtime::BlockingFuture<vq::Result<std::string>>(std::vector<int16_t> samples, bool partials,
                                                                 std::stop_token stop)>
      transcribe;
  std::function<SegmentResult(std::string_view text, const std::optional<std::string>& bundle_id)> rewrite;
  std::function<void(const std::string& event, const vq::json::Value& payload)> emit;
  std::function<void(const std::string& stage)> stage;  // emit_stage
  // Starts the progress ramp over the transcription of `samples`; the stage stops it with the answer.
  std::function<ProgressStop(uint64_t samples)> progress;
  std::function<void(const std::string& line)> dbg;  // the debug log
  std::function<void(const std::string& line)> log;  // information lines of the runtime log
  std::function<std::optional<std::string>()> landing_bundle_id;
  // The frontmost application now (for the history when no target was captured).
  std::function<std::optional<TargetApp>()> frontmost_app;
  // Wall-clock ms since the epoch, for the timing lines against PROC_START_MS.
  std::function<uint64_t()> epoch_ms;
  std::function<std::vector<corrections::CandidateSuggestion>(
      const std::string& text, const std::vector<corrections::LearnedCorrection>&)>
      suspects;
  // The correction review; empty: run_correction_review on the env's clock.
  std::function<ReviewedText(ReviewedText before,
                             const std::vector<corrections::CandidateSuggestion>& suspects,
                             const std::optional<std::string>& bundle_id)>
      review;
  std::function<void(const std::string& text, const std::string& unrewritten,
                     const std::optional<TargetApp>& app)>
      record_activity;
  std::function<app_input::PasteResult(const PasteRequest& request)> paste;
  // Sends the requested combination (masked) after a confirmed paste, through the session's guard.
  std::function<void(uint64_t combination, const ConfirmedPaste& where, const std::string& text,
                     const app_input::Guard& guard)>
      send_keys;
  std::function<void(const ConfirmedPaste& where, const std::string& text)> watch_paste;
  std::function<void(std::vector<int16_t> samples, recordings::RecordingMetadata metadata)> save_recording;
  // The environment variable of the key a text model id lacks ("GROQ_API_KEY"), nothing when it needs
  // none or has it: named in the outcome line of a rewrite that fell back for want of it.
  std::function<std::optional<std::string>(const std::string& model_id)> missing_text_key;
  // Where `save_recording` writes, for the line of a recording kept because its transcription failed.
  std::string recordings_folder;
  settings::RewriteLevel level = settings::RewriteLevel::Polish;
  bool auto_copy = false;

  // The running system's stage for one hand-over: the speech engine of the settings, the transcript
  // rewrite, the application's emitter, the installed desktop's paste and key sending, the history, the
  // recordings folder, the learning watch and the correction review, on the flow's clock.
  static FinalStageEnv process(const HandOver& handover);
};

// The ending of the error a cloud transcription gives when its provider's key is missing
// ("OPENAI_API_KEY is not set"); its failure line also says how to set the key.
inline constexpr std::string_view MISSING_KEY_ENDING = "_API_KEY is not set";

// The failure line of a dictation whose audio was kept because it could not become text: `message`, then
// where the recording is ("; the recording is kept in " and `folder`, or "the recordings folder" when
// none is known). A transcription that fails for any reason (a missing key, the service refusing or
// breaking off, the time limit, a failed on-device decode) keeps its recording whatever the recordings
// setting says, and so does a recording cut off by its microphone too early to transcribe.
std::string with_kept_recording(std::string message, const std::string& folder);

// Runs the stage; see the file comment.
FinishOutcome finish_dictation(HandOver& in, const FinalStageEnv& env);
// Abandons every transcription a final stage waits on (a cancel calls it): its stop is requested, so a
// cloud request is cancelled and no partial text follows, and its progress ramp stops.
void abandon_transcriptions();
// The process's final stage for the hand-over.
FinishOutcome finish_dictation(HandOver& in);

// The paste guard of dictation `session`: under the runtime state's lock, runs the step only while the
// session id is still `session`, and answers the step's answer; false without running it otherwise.
app_input::Guard session_guard(const state::SharedRuntimeState& state, uint64_t session);

// What a confirmed paste of a dictation does, inside the paste: the last paste becomes this one (raw =
// `unrewritten`, shown = `text`), a combination requested with the stop goes out under the guard, and the
// learning watch starts on the field.
void on_dictation_pasted(const ConfirmedPaste& where, const std::string& text, const std::string& unrewritten,
                         uint64_t quick_send, const app_input::Guard& guard, const FinalStageEnv& env);

// The closing step after the stage, on the recording thread: nothing when the dictation is no longer the
// current one; otherwise the media gate undone, and the "Failed" line with a failure code shown on the
// overlay, or the done or failed cue with the status idle or failed, the "Ready" or "Failed" line and the
// overlay hidden: every dictation that gets here ends with one of those two lines.
void close_dictation(const HandOver& handover, const FinishOutcome& outcome);

// Whether the live preview stands for the recording: a non-empty preview whose uncovered tail is shorter
// than half a second.
bool preview_covers(const std::string& preview, uint64_t covered, uint64_t samples_16k,
                    uint64_t capture_rate);

}  // namespace dictation_pipeline
