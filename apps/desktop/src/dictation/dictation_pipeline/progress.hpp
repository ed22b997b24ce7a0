// The small emitters of a dictation's progress that the overlay animates and the models page shows: the
// stage of the final pass (`voxquill://stage`), a smooth progress ramp over it (`voxquill://progress`),
// the microphone level (`voxquill://amplitude`), plus the speech-engine state event and the preview join
// rule (stt_state.hpp, preview.hpp).
//
// Thread rules: every emitter may be called from any thread and holds no lock. `PROC_START_MS` and
// `CURRENT_AMPLITUDE` are plain atomics. The progress ramp runs its steps on the flow's timer queue
// (flow_env.hpp); its stop flag is shared between the caller and those steps.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/runtime/clock.hpp"
#include "dictation/dictation_pipeline/preview.hpp"
#include "dictation/dictation_pipeline/stt_state.hpp"

namespace dictation_pipeline {

inline constexpr std::string_view STAGE_EVENT = "voxquill://stage";
inline constexpr std::string_view PROGRESS_EVENT = "voxquill://progress";
inline constexpr std::string_view AMPLITUDE_EVENT = "voxquill://amplitude";
// The windows that are sent the level: those that draw it.
inline constexpr const char* AMPLITUDE_WINDOWS[] = {"overlay", "main"};
// The one window that shows a dictation's stage, progress and texts as they come: the overlay pill. A
// window sent an event it does not listen to still runs the script that carries it, and these come while
// the final stage runs towards the paste.
inline constexpr std::string_view STAGE_WINDOW = "overlay";

// Wall-clock ms since the Unix epoch at which the current dictation's processing began (0 before the
// first); stored by the recording session, read by `emit_stage` and the final stage's timing lines.
extern std::atomic<uint64_t> PROC_START_MS;
// The last level sent to the windows, 0..1, as the bits of an f32.
extern std::atomic<uint32_t> CURRENT_AMPLITUDE;
float current_amplitude();
// Stores 0 (an amplitude thread that ends).
void reset_current_amplitude();

// Writes "STAGE <stage> +<ms>ms" (ms since PROC_START_MS, 0 when the clock is earlier) to the debug log
// and emits `voxquill://stage` with the stage name.
void emit_stage(const app::AppHandle* handle, std::string_view stage);

// Set by the caller to end a progress ramp early; no value is emitted after it is seen.
using ProgressStop = std::shared_ptr<std::atomic<bool>>;
inline constexpr int SMOOTH_PROGRESS_STEPS = 30;
// Half the audio's length (16 kHz samples), clamped to 1..8 s.
runtime::Duration smooth_progress_duration(uint64_t samples);
// The i-th value of the ramp (1..30): start + (end − start) × i / 30.
double smooth_progress_value(int i, double start, double end);
// Emits the 30 values of the ramp from start to end, one every duration / 30 on the timer queue, the first
// at once; answers the stop flag.
ProgressStop emit_smooth_progress(const app::AppHandle* handle, uint64_t samples, double start, double end);

// min(1, sqrt(10 × level)): quiet speech lifted (0.001 → 0.1, 0.025 → 0.5, 0.1 and above → 1).
float ui_amplitude(float level);
// Stores the amplitude of `level` in CURRENT_AMPLITUDE and emits it as `voxquill://amplitude`; answers it.
float emit_ui_amplitude(const app::AppHandle* handle, float level);
// The same for a level cell (the bits of an f32: the mean absolute value of the latest microphone block).
float emit_ui_amplitude(const app::AppHandle* handle, const std::atomic<uint32_t>& level);

}  // namespace dictation_pipeline
