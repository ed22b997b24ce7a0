#include "dictation/dictation_pipeline/progress.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "base/app/events.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"

namespace dictation_pipeline {

std::atomic<uint64_t> PROC_START_MS{0};
std::atomic<uint32_t> CURRENT_AMPLITUDE{0};

float current_amplitude() { return std::bit_cast<float>(CURRENT_AMPLITUDE.load()); }

void reset_current_amplitude() { CURRENT_AMPLITUDE.store(std::bit_cast<uint32_t>(0.0f)); }

void emit_stage(const app::AppHandle* handle, std::string_view stage) {
  const FlowEnv env = flow_env();
  const auto since_epoch = env.clock->system_now().time_since_epoch();
  const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  const uint64_t start = PROC_START_MS.load();
  const uint64_t ms =
      now_ms > 0 && static_cast<uint64_t>(now_ms) >= start ? static_cast<uint64_t>(now_ms) - start : 0;
  env.dbg("STAGE " + std::string(stage) + " +" + std::to_string(ms) + "ms");
  (void)app::emit_to_window(handle, STAGE_WINDOW, STAGE_EVENT, std::string(stage));
}

runtime::Duration smooth_progress_duration(uint64_t samples) {
  // Processing is expected to take about half the audio's length.
  const auto half = std::chrono::microseconds(samples * 1'000'000 / 16000 / 2);
  return std::clamp<runtime::Duration>(half, std::chrono::seconds(1), std::chrono::seconds(8));
}

double smooth_progress_value(int i, double start, double end) {
  return start + (end - start) * static_cast<double>(i) / SMOOTH_PROGRESS_STEPS;
}

namespace {

struct Ramp {
  const app::AppHandle* handle;
  double start;
  double end;
  runtime::Duration step;
  ProgressStop stop;
  runtime::SerialQueue* queue;
};

void ramp_step(const Ramp& ramp, int i) {
  if (i > SMOOTH_PROGRESS_STEPS || ramp.stop->load()) return;
  (void)app::emit_to_window(ramp.handle, STAGE_WINDOW, PROGRESS_EVENT,
                            smooth_progress_value(i, ramp.start, ramp.end));
  ramp.queue->post_after(ramp.step, [ramp, i] { ramp_step(ramp, i + 1); });
}

}  // namespace

ProgressStop emit_smooth_progress(const app::AppHandle* handle, uint64_t samples, double start, double end) {
  const FlowEnv env = flow_env();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Ramp ramp{handle, start, end, smooth_progress_duration(samples) / SMOOTH_PROGRESS_STEPS, stop, env.timers};
  env.timers->post([ramp] { ramp_step(ramp, 1); });
  return stop;
}

float ui_amplitude(float level) {
  if (!(level > 0.0f)) return 0.0f;
  return std::min(1.0f, std::sqrt(10.0f * level));
}

float emit_ui_amplitude(const app::AppHandle* handle, float level) {
  const float amplitude = ui_amplitude(level);
  CURRENT_AMPLITUDE.store(std::bit_cast<uint32_t>(amplitude));
  // Only the windows that draw a level get it, the overlay pill and the main window (onboarding's practice),
  // and only while they are shown. It comes 25 times a second while a microphone or a live-translation
  // session is captured, and each event is a script run in its page, hidden or not: a translation session
  // keeps both windows hidden for its whole length.
  const auto payload = vq::json::f32_value(amplitude);
  for (const char* window : AMPLITUDE_WINDOWS)
    (void)app::emit_to_shown_window(handle, window, AMPLITUDE_EVENT, payload);
  return amplitude;
}

float emit_ui_amplitude(const app::AppHandle* handle, const std::atomic<uint32_t>& level) {
  return emit_ui_amplitude(handle, std::bit_cast<float>(level.load(std::memory_order_relaxed)));
}

}  // namespace dictation_pipeline
