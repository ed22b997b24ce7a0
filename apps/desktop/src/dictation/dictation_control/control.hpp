// The control surface of a dictation: whether one may start, the key-down warm start with its go/cancel
// hand-shake with the hot keys, the immediate start from the tray or a command, the normal stop, the
// cancel, and the display of a failed start. It owns the process-wide flags that the hot keys, the
// recording session, the final stage and the force reset use to talk to each other, and the status
// changes that belong to starting and ending a recording.
//
// The recording session itself (`run_input_recording_inner`) is installed by its own module; the roles
// the control calls (microphone, target capture, speech output, media gate, cue player, the model
// prewarm's work) are a `ControlRoles` record whose defaults are the process's own and which tests
// replace. Threads, the clock and the delayed reset come from the flow environment (flow_env.hpp).
//
// Thread rules: the flags are atomics (sequentially consistent). The session id, the stop-requested flag,
// the status and the log are changed only under the runtime-state lock; the overlay, media and cue calls
// made under it never take that lock. Settings are read under the settings lock alone, never while the
// runtime-state lock is held. At cancel `RECORDING_CANCELLED` and `STOP_ATOMIC` are set before the
// session id moves, so a thread that sees the new id also sees the cancel. `show_input_failure` is called
// with the runtime-state lock held and keeps it held.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/input_target/input_target.hpp"
#include "persist/model_state/model_state.hpp"
#include "persist/state/runtime_state.hpp"
#include "speech/local_stt/engine.hpp"
#include "voxquill/result.hpp"

namespace dictation_pipeline {

// A key-down warm start waits for its go or cancel.
extern std::atomic<bool> PREWARM_ACTIVE;
// The hold ended before it was confirmed, or another key tainted it.
extern std::atomic<bool> PREWARM_CANCEL;
// The running dictation was cancelled: its failures are not shown.
extern std::atomic<bool> RECORDING_CANCELLED;
// Onboarding override: dictation is allowed while set even before onboarding is done.
extern std::atomic<bool> DICTATION_UNLOCKED;
namespace models_prewarm {
// A model prewarm thread runs.
extern std::atomic<bool> IN_FLIGHT;
}  // namespace models_prewarm

inline constexpr std::string_view ONBOARDING_REQUIRED = "Complete onboarding before starting dictation.";
inline constexpr std::string_view RECORDING_STARTED_LOG = "Recording started (hold to speak)";
inline constexpr std::string_view PROCESSING_LOG = "Processing...";
inline constexpr std::string_view OVERLAY_ERROR_EVENT = "voxquill://overlay-error";
inline constexpr std::string_view MIC_READY_EVENT = overlay::MIC_READY_EVENT;
// The go/cancel poll of the warm start, the level every 4th step, the shown failure's reset.
inline constexpr std::chrono::milliseconds PREWARM_POLL{10};
inline constexpr int PREWARM_LEVEL_EVERY = 4;
inline constexpr std::chrono::seconds FAILURE_RESET{4};

// The recording session of one dictation, run on its start thread until the dictation is handed to the
// final stage or ends: the application handle, the runtime state, the dictation's session id, the open
// microphone and the application to paste into (none unless the target is pinned at the start).
using RunInputRecordingInner =
    std::function<void(const app::AppHandle* handle, const state::SharedRuntimeState& state, uint64_t session,
                       audio::ContinuousRecorder recorder, std::optional<input_target::InputTarget> target)>;
// Installs the recording session (start-up; tests install a runner of their own). An empty one removes it.
void install_recording_session(RunInputRecordingInner run);
// Runs the installed session. Without one the dictation cannot go on: the microphone is released and, while
// the session id is still `session`, the status returns to idle.
void run_input_recording_inner(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                               uint64_t session, audio::ContinuousRecorder recorder,
                               std::optional<input_target::InputTarget> target);

// What the control calls of other subsystems.
struct ControlRoles {
  // Opens the microphone with the dictation's stop flag (`audio::acquire`).
  std::function<vq::Result<audio::ContinuousRecorder>(const audio::StopFlag& stop)> open_microphone;
  // The frontmost application, for a paste pinned to it (`InputTarget::capture`).
  std::function<std::optional<input_target::InputTarget>()> capture_target;
  // Stops any speech output of live interpretation.
  std::function<void()> stop_speech_output;
  // The media gate: pause other players if they play; undo what the gate did.
  std::function<void()> media_pause_if_playing;
  std::function<void()> media_resume_if_we_paused;
  // Plays a cue sound ("failed").
  std::function<void(std::string_view cue)> play_cue;
  // Names the cause of a capture failure.
  std::function<audio::RecordingError(const vq::Error& error)> classify_failure;
  // The model state of an on-device speech engine.
  std::function<model_state::ModelState(local_stt::Engine engine)> engine_state;
  // The work of the model prewarm thread: loads the dictation's speech engines and local text model.
  std::function<void(const app::AppHandle* handle)> prewarm_models;
  // Ends a correction review the final stage waits on, as dismissed; true when one was open.
  std::function<bool()> dismiss_review;
  // Abandons the transcription the final stage waits on (no more partial texts, no more progress).
  std::function<void()> abandon_transcription;
};

// The process's own roles: the warm microphone, the installed desktop, the platform's speech player (its
// scheduled speech dropped), the media gate of src/media, the cue player, the speech-model registry and
// the text-model loader. No review is open without a final stage: the dismissal answers false and the
// abandon does nothing until the dictation flow installs its own.
ControlRoles process_control_roles();
// The roles in effect: the installed members over the process's own.
ControlRoles current_control_roles();
// Replaces the roles (members left empty keep the process's own).
void install_control_roles(ControlRoles roles);
// Installs the non-empty members over the installed ones, keeping the rest.
void update_control_roles(const ControlRoles& roles);

// The work of `process_control_roles().prewarm_models`: loads the dictation's on-device engine (and a
// substitute live-preview engine) when downloaded, emitting their state when they loaded, then the local
// text model variant of the rewrite plan.
void prewarm_dictation_models_now(const app::AppHandle* handle);

// general.onboarded, or DICTATION_UNLOCKED.
bool dictation_is_allowed();
// Starts the model prewarm thread unless one runs; returns at once.
void prewarm_dictation_models(const app::AppHandle* handle);
// The tray and command start: fails only with ONBOARDING_REQUIRED; while a warm start waits it only gives
// the go; when busy it does nothing.
vq::Result<void> start_recording(const app::AppHandle* handle, const state::SharedRuntimeState& state);
// The command `stop_listening_with_app`: `stop_recording` with the handle and no send combination.
void stop_listening_with_app(const app::AppHandle* handle, const state::SharedRuntimeState& state);
// Shows a failure to open or use the microphone of dictation `session`: cue, status failed, overlay error,
// idle again 4 s later. A stale or cancelled session's failure is dropped.
void report_recording_failure(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                              uint64_t session, const vq::Error& error);
// Shows a failure with an overlay error code (the caller holds the runtime-state lock and has played the
// cue it wants): status failed, `voxquill://overlay-error` with the code, idle again 4 s later unless the
// overlay changed meanwhile.
void show_input_failure(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                        state::RuntimeState& locked, std::string_view code);

namespace control {

// The key-down warm start (the hot keys reach it through flow_hooks.hpp's call of the same name): refuses
// (false) while dictation is locked, when the on-device speech model is not downloaded, or when busy (after
// starting the model prewarm); otherwise takes a new session id and starts the warm-start thread, which
// shows the warm-up pill after `warmup_delay_ms` and waits for PREWARM_GO or PREWARM_CANCEL.
bool prewarm_input_recording(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                             uint64_t warmup_delay_ms);
// Gives up the warm start: sets PREWARM_CANCEL and silences pending focus probes.
void prewarm_cancel();
// Ends the recording normally, keeping the send combination (modifier bits) for the paste. Only a listening
// recording is logged as "Processing..."; the status is sent either way.
void stop_recording(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                    std::optional<uint64_t> send = std::nullopt);
// Aborts the dictation: new session id, media gate undone, status idle, overlay hidden, `reason` logged.
void cancel_active_recording(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                             const std::string& reason);

}  // namespace control

// Fills the dictation-control entries of the hot keys' hook record (prewarm, prewarm cancel, stop, cancel,
// the overlay hint) with the real calls.
void fill_control_hooks(FlowHooks& hooks);

}  // namespace dictation_pipeline
