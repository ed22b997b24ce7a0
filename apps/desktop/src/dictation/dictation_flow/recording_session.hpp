// One dictation's recording session (`run_recording_session`, installed as the dictation's
// `run_input_recording_inner`): from the open microphone and the status
// listening to the end of the final stage. It waits for the first live samples, plays the ready cue, warns
// when nothing editable has the focus, starts the workers that run while the user speaks (level meter,
// segmenter, live or epoch preview, segment rewriter), collects the microphone's chunks until a stop, a
// cancel, a failure or the 300 s cap, converts the audio, waits for the workers, marks the dictation as
// processing and hands everything to the final stage on the same thread.
//
// A microphone that stops delivering mid-recording (the sound server died, the device went) ends the
// recording there, not the dictation: what was captured before the drop is processed as if the key had
// gone up at the drop, when it holds at least the minimum voice length (`audio.minVoiceMs`); a shorter
// capture is kept as a recording and the failure says where; only a drop before any sample is a plain
// failure.
//
// Everything the session reaches beyond its arguments comes through a `SessionEnv`: the clock of every wait,
// the desktop of the focus probe and the frontmost application, the engines, the failure report, the level
// emitter and the final stage; `SessionEnv::process()` is the running system's.
//
// Thread rules: the session blocks its calling thread (the prewarm or recording thread) throughout. Its
// workers run on threads of their own or on the blocking pool and share ownership of what they touch, so a
// worker may outlive the session. The runtime state's lock is taken for each loop step only to compare the
// session id, with no other lock held; the settings are read through `with_settings`, never under it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/desktop/desktop.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"
#include "capture/recordings/recordings.hpp"
#include "dictation/dictation_flow/frozen_segments.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/session_workers.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "input/input_target/input_target.hpp"
#include "persist/settings/user_settings.hpp"
#include "persist/state/runtime_state.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/transcribe.hpp"

namespace dictation_pipeline {

inline constexpr std::string_view PREVIEW_ROLE_EVENT = "voxquill://preview-role";
inline constexpr std::string_view INPUT_FOCUS_WARNING_EVENT = "voxquill://input-focus-warning";

// The recording cap: capture ends, and the audio is processed, once more than this has passed.
inline constexpr runtime::Duration RECORDING_CAP = std::chrono::seconds(300);

// How the dictation previews while it records.
enum class PreviewRole { None, Same, Substitute };
std::string_view preview_role_name(PreviewRole role);  // "none", "same", "substitute"

struct PreviewChoice {
  PreviewRole role = PreviewRole::None;
  std::optional<local_stt::Engine> engine;  // the preview engine; none with role None
};
// The preview of a dictation on `provider`: none for a cloud engine; else by `live` (the registry's
// live-engine choice for the engine).
PreviewChoice preview_choice(
    settings::SttProvider provider,
    const std::function<std::optional<local_stt::LiveEngine>(local_stt::Engine)>& live);

// Whether the dictation engine decodes whole utterances slowly and gets its audio cut while the user speaks
// (qwen3asr, whisper, funasr, parakeet).
bool segmentation_on(settings::SttProvider provider);

// The speech prompt of a dictation: the vocabulary's engine hot words as a transcription prompt, with the
// simplified-Chinese note when dictation uses simplified Chinese.
std::string dictation_stt_prompt();

// The bundle id of the application that will receive the paste: the captured target's, else the frontmost
// application's; none when there is no frontmost application or its id is empty (or no desktop).
std::optional<std::string> landing_bundle_id(const std::optional<input_target::InputTarget>& target,
                                             const std::optional<desktop::Desktop>& desktop);
std::optional<std::string> landing_bundle_id(const std::optional<input_target::InputTarget>& target);

// The installed desktop with its waits on the flow's clock; nothing before a platform is installed.
std::optional<desktop::Desktop> flow_desktop();

// A started segment rewriter: the handle the final stage awaits and the list it fills.
struct StartedRewriter {
  runtime::BlockingFuture<void> task;
  SharedSegmentResults results;
};
// Starts the segment rewriter on the receiving end.
// `key_up` is the session's preview stop flag: once it is set the rewriter starts no further run.
using RewriterStarter = std::function<StartedRewriter(
    FrozenReceiver receiver, std::optional<std::string> start_bundle_id, SharedFlag key_up)>;

// The rewrite of one run of frozen pieces, for the landing application's bundle id.
using SegmentRewrite =
    std::function<SegmentResult(std::string_view text, const std::optional<std::string>& bundle_id)>;
// The segment rewriter: a task on `pool` that rewrites each ready run of the pieces received (as
// `rewrite_runs` joins them) with `rewrite` and the start bundle id, and stores every result under the
// index of the run's last piece. It ends once the channel has ended, or at the first piece it takes after
// `key_up` was set (nothing: it runs to the channel's end), dropping the rest.
StartedRewriter segment_rewriter(FrozenReceiver receiver, std::optional<std::string> start_bundle_id,
                                 SegmentRewrite rewrite, runtime::BlockingPool& pool,
                                 SharedFlag key_up = nullptr);

struct SessionEnv {
  runtime::Clock* clock = &runtime::real_clock();
  runtime::BlockingPool* pool =
      nullptr;  // the epoch preview's and the rewriter's pool; nullptr: the process's
  std::optional<desktop::Desktop> desktop;
  std::function<void(std::string_view cue)> play_cue;
  LineSink dbg;   // the debug log
  LineSink diag;  // standard error
  // Shows a failure to open or use the microphone (dropped for a cancelled or superseded session).
  std::function<void(const app::AppHandle*, const state::SharedRuntimeState&, uint64_t session,
                     const vq::Error&)>
      report_failure;
  // Emits the level of the cell; emits the final 0 (and clears the shown level).
  std::function<void(const app::AppHandle*, float level)> emit_level;
  std::function<void(const app::AppHandle*)> emit_level_zero;
  // Stores the processing start as wall-clock ms since the epoch.
  std::function<void(uint64_t epoch_ms)> store_proc_start;
  std::function<std::optional<local_stt::LiveEngine>(local_stt::Engine)> live_engine;
  std::function<bool()> local_text_model_ready;
  // A blocking transcription (the segmenter and the epoch preview).
  std::function<vq::Result<std::string>(local_stt::TranscribeRequest)> transcribe;
  StreamOpener open_stream;
  std::function<std::string()> stt_prompt;
  RewriterStarter start_rewriter;  // empty: no rewriting during the recording
  // Keeps the recording of a dictation whose microphone stopped too early for a transcription, whatever
  // the recordings setting says; answers the folder it goes to (empty when unknown). Empty: nothing kept.
  std::function<std::string(const app::AppHandle*, std::vector<int16_t> samples,
                            recordings::RecordingMetadata metadata)>
      keep_recording;

  // The running system's: the flow's clock, the installed desktop, the cue player, the debug log, the
  // failure report and level of the dictation control, the speech registry and engines, the segment
  // rewriter over `rewrite_segment` on the blocking pool, and the recordings store.
  static SessionEnv process();
};

// The recording session with the process's environment.
void run_recording_session(const app::AppHandle* app, const state::SharedRuntimeState& state,
                           uint64_t session, audio::ContinuousRecorder recorder,
                           std::optional<input_target::InputTarget> target);
void run_recording_session(const app::AppHandle* app, const state::SharedRuntimeState& state,
                           uint64_t session, audio::ContinuousRecorder recorder,
                           std::optional<input_target::InputTarget> target, const SessionEnv& env);

}  // namespace dictation_pipeline
