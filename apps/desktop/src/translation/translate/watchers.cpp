#include "translation/translate/watchers.hpp"

#include <algorithm>
#include <bit>
#include <utility>

#include "base/translate_pause/pause.hpp"
#include "dictation/dictation_pipeline/progress.hpp"

namespace translate {

using namespace std::chrono_literals;

bool NoiseFloor::is_voice(float level, float voice_threshold) {
  const float threshold = std::max(3.0f * floor_, voice_threshold);
  if (level > threshold) return true;
  floor_ = floor_ > level ? std::max(level, NOISE_FLOOR_MIN) : floor_ * 1.002f;
  return false;
}

runtime::Duration SegmentSilence::trailing_limit(runtime::Duration voiced, bool sentence_end) {
  if (sentence_end && voiced >= 1s) return 280ms;
  if (voiced < 1500ms) return 1900ms;
  if (voiced < 5s) return 1000ms;
  if (voiced < 8s) return 500ms;
  return 300ms;
}

bool SegmentSilence::step(float level, bool sentence_end, float voice_threshold, runtime::TimePoint now) {
  if (now - started_ > VAD_LENGTH_CAP) return true;
  if (floor_.is_voice(level, voice_threshold)) {
    voiced_ += step_;
    silence_start_.reset();
    speech_seen_ = true;
    return false;
  }
  // Silence before the first voice never closes a segment.
  if (!speech_seen_) return false;
  if (!silence_start_) silence_start_ = now;
  return now - *silence_start_ >= trailing_limit(voiced_, sentence_end);
}

bool stop_or_paused(const std::atomic<bool>& stop) {
  return stop.load() || PAUSED_BY_USER.load() || PAUSED_BY_DICTATION.load();
}

void run_vad_watcher(runtime::Clock& clock, runtime::Duration step, Flag close, ReadFlag stop,
                     LevelCell level, ReadFlag sentence_end, float voice_threshold) {
  if (close->load()) {
    close->store(true);
    return;
  }
  SegmentSilence rules(step, clock.now());
  while (!stop_or_paused(*stop)) {
    clock.sleep_for(step);
    const float l = std::bit_cast<float>(level->load(std::memory_order_relaxed));
    if (rules.step(l, sentence_end->load(), voice_threshold, clock.now())) break;
    if (close->load()) break;
  }
  close->store(true);
}

void spawn_vad_watcher(const SpawnThread& spawn, runtime::Clock& clock, runtime::Duration step, Flag close,
                       ReadFlag stop, LevelCell level, ReadFlag sentence_end, float voice_threshold) {
  spawn([&clock, step, close = std::move(close), stop = std::move(stop), level = std::move(level),
         sentence_end = std::move(sentence_end), voice_threshold] {
    run_vad_watcher(clock, step, close, stop, level, sentence_end, voice_threshold);
  });
}

void run_level_meter(const app::AppHandle* app, runtime::Clock& clock, ReadFlag meter_stop, ReadFlag stop,
                     LevelCell level) {
  while (!meter_stop->load() && !stop->load()) {
    dictation_pipeline::emit_ui_amplitude(app, *level);
    clock.sleep_for(METER_PERIOD);
  }
  dictation_pipeline::reset_current_amplitude();
}

void run_pause_watcher(runtime::Clock& clock, ReadFlag stop, Flag pump_stop) {
  while (!stop_or_paused(*stop)) clock.sleep_for(PAUSE_WATCH_PERIOD);
  pump_stop->store(true);
}

}  // namespace translate
