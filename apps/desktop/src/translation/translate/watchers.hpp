// The small polling threads beside a live-translation capture:
//
// - the level meter (one per capture): sends the capture's level to the level display every 40 ms until
//   its own stop flag or the session's stop is set, then sets the shown amplitude to 0;
// - the stop-and-pause watcher (one per streaming capture run): sets the pump's stop flag within 60 ms of
//   the session's stop or either pause;
// - the segment silence watcher (`spawn_vad_watcher`, one per segment of chunked recognition): closes the
//   segment after enough trailing silence, after 13 s, or at once on stop or pause.
//
// `NoiseFloor` is the adaptive background estimate that the silence watcher and the streaming recognition
// share: a level is voice when it is above max(3 × floor, voice threshold); a silent level pulls the floor
// down to itself (never below 0.0005) or lets it creep up by 0.2 %. `SegmentSilence` is the watcher's
// decision per step, kept apart from its thread so that its rules can be checked step by step.
//
// Thread rules: no locks; flags and the level are atomics. The threads sleep on the clock they are given
// and hold the flags and the level by shared ownership; they are never joined.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "base/app/app_handle.hpp"
#include "base/runtime/clock.hpp"

namespace translate {

inline constexpr runtime::Duration VAD_STEP = std::chrono::milliseconds(30);
inline constexpr runtime::Duration VAD_LENGTH_CAP = std::chrono::seconds(13);
inline constexpr runtime::Duration METER_PERIOD = std::chrono::milliseconds(40);
inline constexpr runtime::Duration PAUSE_WATCH_PERIOD = std::chrono::milliseconds(60);
inline constexpr float NOISE_FLOOR_MIN = 0.0005f;

using Flag = std::shared_ptr<std::atomic<bool>>;
using ReadFlag = std::shared_ptr<const std::atomic<bool>>;
using LevelCell = std::shared_ptr<const std::atomic<uint32_t>>;  // f32 bits
// Starts a detached thread running the job.
using SpawnThread = std::function<void(std::function<void()>)>;

class NoiseFloor {
 public:
  // Whether the level is voice; a silent level adapts the floor, a voiced one leaves it alone. The first
  // level is never voice (3 × the largest float is infinite).
  bool is_voice(float level, float voice_threshold);
  float value() const { return floor_; }

 private:
  float floor_ = std::numeric_limits<float>::max();
};

// The silence watcher's rules, one measurement per step.
class SegmentSilence {
 public:
  SegmentSilence(runtime::Duration step, runtime::TimePoint started) : step_(step), started_(started) {}
  // The measurement of the step that ended at `now`; true when the segment closes.
  bool step(float level, bool sentence_end, float voice_threshold, runtime::TimePoint now);
  // The trailing silence that closes a segment after `voiced` of voice.
  static runtime::Duration trailing_limit(runtime::Duration voiced, bool sentence_end);

 private:
  runtime::Duration step_;
  runtime::TimePoint started_;
  NoiseFloor floor_;
  runtime::Duration voiced_{0};
  bool speech_seen_ = false;
  std::optional<runtime::TimePoint> silence_start_;
};

// The silence watcher's body: returns once it has set `close`.
void run_vad_watcher(runtime::Clock& clock, runtime::Duration step, Flag close, ReadFlag stop,
                     LevelCell level, ReadFlag sentence_end, float voice_threshold);
void spawn_vad_watcher(const SpawnThread& spawn, runtime::Clock& clock, runtime::Duration step, Flag close,
                       ReadFlag stop, LevelCell level, ReadFlag sentence_end, float voice_threshold);

// The level meter's body.
void run_level_meter(const app::AppHandle* app, runtime::Clock& clock, ReadFlag meter_stop, ReadFlag stop,
                     LevelCell level);
// The stop-and-pause watcher's body: returns once it has set `pump_stop`.
void run_pause_watcher(runtime::Clock& clock, ReadFlag stop, Flag pump_stop);

// Whether the session's stop or either pause is set, tested in that order.
bool stop_or_paused(const std::atomic<bool>& stop);

}  // namespace translate
