// Live translation's capture source: the microphone (a `ContinuousRecorder`) or what the computer plays
// (a `SysRecorder` fed by the native bridge's system-audio tap through `pl_sysaudio_chunk`), behind one
// `Capture` whose `pump_until` moves audio into its sample buffer until asked to stop, at most 300 s per
// call, on the environment's clock. Also the back end's side of the bridge's other two callbacks:
// `pl_tts_state_changed` (mutes the microphone while speech output plays) and `pl_interpret_diag` (the
// bridge's diagnostic lines, into the debug log).
//
// Thread rules: `pl_sysaudio_chunk` runs on the bridge's sample queue, the other callbacks on any thread;
// none blocks beyond the short locks below. `SYS_SINK` is held only to copy or replace its handles; blocks
// are appended under the buffer's own lock after it is released. A recorder and a capture belong to one
// thread at a time (the live-translation session's).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"
#include "voxquill/result.hpp"

extern "C" {
void pl_sysaudio_chunk(const float* samples, int32_t count, int32_t sample_rate);
void pl_tts_state_changed(int32_t state);
void pl_interpret_diag(const uint8_t* text, int32_t len);
}

namespace audio {

inline constexpr std::chrono::seconds PUMP_LIMIT{300};
inline constexpr std::chrono::milliseconds SYS_PUMP_STEP{50};
inline constexpr std::chrono::milliseconds MIC_PUMP_WAIT{100};

inline constexpr const char* SYS_CAPTURE_UNAVAILABLE = "system-audio capture unavailable (permission?)";
inline constexpr const char* AUDIO_CHANNEL_CLOSED = "audio channel closed";
inline constexpr const char* AUDIO_STREAM_STOPPED = "audio stream stopped delivering samples";
inline constexpr const char* SYS_CAPTURE_ENDED = "system-audio capture ended (its sound server went away)";

// How the recorder reaches the bridge's tap (`pl_sysaudio_start`: 0 when capture runs;
// `pl_sysaudio_running`: 1 while that capture runs, 0 once it ended by itself). Without `running` the tap is
// taken to run until it is stopped.
struct SysTapCalls {
  std::function<int32_t()> start;
  std::function<void()> stop;
  std::function<int32_t()> running;
};
// The calls of the running process, set by start-up; until then starting fails as unavailable.
void set_sys_tap_calls(SysTapCalls calls);
SysTapCalls sys_tap_calls();

class SysRecorder {
 public:
  // Puts its handles into the sink (taking it over) and starts the tap; fails, with the sink cleared, when
  // the tap did not start.
  static vq::Result<SysRecorder> create(runtime::Clock& clock, StopFlag stop,
                                        SysTapCalls calls = sys_tap_calls());
  SysRecorder(SysRecorder&& other) noexcept;
  SysRecorder& operator=(SysRecorder&&) = delete;
  // Clears the sink, then stops the tap.
  ~SysRecorder();

  std::shared_ptr<SampleBuffer> samples() const { return samples_; }
  float level() const;
  // The level's shared cell (f32 bits), for a reader that may outlive the recorder.
  std::shared_ptr<const std::atomic<uint32_t>> level_cell() const { return level_; }
  const StopFlag& stop() const { return stop_; }
  uint32_t sample_rate() const { return 16000; }
  runtime::Clock& clock() const { return *clock_; }
  // Whether the tap it started has ended by itself (nothing restarts it).
  bool ended() const { return calls_.running && calls_.running() == 0; }

 private:
  SysRecorder() = default;
  runtime::Clock* clock_ = nullptr;
  std::shared_ptr<SampleBuffer> samples_;
  std::shared_ptr<std::atomic<uint32_t>> level_;
  StopFlag stop_;
  SysTapCalls calls_;
  bool live_ = false;
};

class Capture {
 public:
  static Capture microphone(ContinuousRecorder rec);
  static Capture system(SysRecorder rec);

  bool is_system() const { return sys_ != nullptr; }

  std::shared_ptr<SampleBuffer> samples() const;
  float level() const;
  // The recorder's level cell (f32 bits), for a reader that may outlive the capture.
  std::shared_ptr<const std::atomic<uint32_t>> level_cell() const;
  uint32_t sample_rate() const;
  ContinuousRecorder* mic() { return mic_.get(); }
  SysRecorder* sys() { return sys_.get(); }

  // Moves audio into the sample buffer until `stop` or the recorder's own stop flag is set, or 300 s pass.
  // Microphone: fails at once on a dead stream, and with "audio channel closed" when the chunks' channel is
  // gone. System audio: fails once the tap has ended by itself.
  vq::Result<void> pump_until(const std::atomic<bool>& stop, runtime::Clock& clock);

 private:
  std::unique_ptr<ContinuousRecorder> mic_;
  std::unique_ptr<SysRecorder> sys_;
};

}  // namespace audio
