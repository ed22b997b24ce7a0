// The microphone pipeline: the default input device as a stream of mono f32 chunks with a running level,
// gathered into one recording (`ContinuousRecorder`), the name of what went wrong when capture cannot
// start (`RecordingError`), and the 16 kHz 16-bit conversion of a finished recording for recognition.
// A cold recorder builds and owns its stream; a warm one borrows the stream kept by the warm microphone
// (warm_mic.hpp) for one dictation.
//
// Thread rules: the data and error callbacks run on the audio system's thread. The data callback never
// blocks: it makes one block, stores atomics (relaxed) and offers the block to the bounded chunk channel
// without waiting (a full channel drops it). `INGEST_MUTE`, the stop flag, `level`, `arrived_ms` and `dead`
// are single atomic words readable from any thread. A recorder belongs to one thread at a time and may be
// moved between threads; its sample buffer has its own mutex. The timed receive of the chunk channel runs
// on the environment's clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/channel.hpp"
#include "base/runtime/clock.hpp"
#include "capture/audio/input_gain.hpp"
#include "platform/audio_input.hpp"
#include "platform/input_volume.hpp"
#include "voxquill/result.hpp"

namespace audio {

// While set, every microphone chunk is replaced by silence (speech output is playing). Relaxed.
extern std::atomic<bool> INGEST_MUTE;

// One input callback's worth of mono samples.
using AudioChunk = std::vector<float>;
inline constexpr size_t CHUNK_CHANNEL_CAPACITY = 512;
using ChunkChannel = runtime::Channel<AudioChunk>;

// The caller's stop flag, shared with the pipeline for its whole life; identity matters (warm_mic.hpp).
using StopFlag = std::shared_ptr<std::atomic<bool>>;
// A shared handle on a flag that lives for the whole process (such as the dictation's STOP_ATOMIC).
StopFlag borrow_stop_flag(std::atomic<bool>& flag);

// What the pipeline works with: time, the microphone and its volume, where diagnostic lines go, and how
// long to let a device settle after a stream was paused or dropped before it is released or rebuilt.
struct AudioEnv {
  runtime::Clock* clock = nullptr;
  platform::AudioInput* input = nullptr;
  platform::InputVolume* volume = nullptr;
  input_gain::LineSink diag;  // standard error by default
  runtime::Duration settle = std::chrono::milliseconds(30);
};
// The environment of the running process: the installed platform, the real clock, standard error.
// Nothing while no platform is installed.
std::optional<AudioEnv> process_env();
// Writes one line to standard error.
void write_diag_line(std::string_view line);

// Why capture failed. Display text: the variant name; wire form: lower camel case.
enum class RecordingError : uint8_t { NoMicrophone, MicrophonePermissionOff, RecordingFailed };
std::string_view recording_error_wire(RecordingError e);  // "noMicrophone"
// An error that carries `e` (found again by `classify`) and its shared error code.
vq::Error recording_error(RecordingError e);
// Names the cause of a capture failure: permission restricted or denied first (whatever the error says),
// then a RecordingError the error carries, then no default input device, else RecordingFailed.
RecordingError classify(const vq::Error& error, platform::AudioInput& input);

// What a built pipeline hands to its consumer.
struct MicPipes {
  std::shared_ptr<ChunkChannel> rx;              // capacity 512
  runtime::TimePoint started;                    // when the pipeline was built
  std::shared_ptr<std::atomic<uint32_t>> level;  // bits of an f32: mean |sample| of the latest chunk
  std::shared_ptr<std::atomic<uint32_t>>
      arrived_ms;                           // ms from `started` to the latest delivery, >= 1; 0 before
  std::shared_ptr<std::atomic<bool>> dead;  // set by the error callback, never cleared
  uint32_t sample_rate = 0;

  bool is_dead() const { return dead->load(std::memory_order_relaxed); }
};

struct BuiltPipeline {
  MicPipes pipes;
  std::unique_ptr<platform::InputStream> stream;  // paused until its owner plays it
  std::string device_name;                        // empty when unreadable
};

// Builds a stream on the default input device in its default configuration. Fails with NoMicrophone, the
// configuration's error under "input config", "unsupported sample format", or the stream's build error.
vq::Result<BuiltPipeline> build_pipeline(const AudioEnv& env, StopFlag stop);

// Mono f32 from interleaved samples (each frame the mean of its channels; a trailing partial frame dropped).
// s16 s → s / 32767; u16 u → u / 65535 × 2 − 1.
std::vector<float> downmix_f32(std::span<const float> s, uint16_t channels);
std::vector<float> downmix_i16(std::span<const int16_t> s, uint16_t channels);
std::vector<float> downmix_u16(std::span<const uint16_t> s, uint16_t channels);
// Band-limited conversion to 16 kHz (a Kaiser-windowed sinc filter, 1 ms either side, pass band to 0.45 of
// the lower rate): nothing above 8 kHz folds back into the speech band. n samples give
// max(1, round(n × 16000 / rate)), aligned with the input (output i stands for input time i × rate / 16000).
std::vector<float> band_limited_resample(std::span<const float> s, uint32_t rate);
// 16 kHz 16-bit samples of a mono recording (empty for rate 0 or no samples), band-limited from other rates.
// x → trunc(clamp(x) × 32767).
std::vector<int16_t> resample_to_16k_and_pcm16(std::vector<float> samples, uint32_t rate);
// x → trunc(clamp(x) × 32767), NaN → 0.
std::vector<int16_t> pcm16(std::span<const float> samples);

// The band-limited conversion of a recording that arrives in pieces: the pieces' outputs, followed by
// `flush`, are band_limited_resample of the whole recording, so no piece's edge is heard as silence around
// it. An output comes once the input its window needs has arrived (1 ms later); `flush` gives the rest, the
// recording's end counted as silence. 16 kHz input passes as it is.
class StreamResampler {
 public:
  explicit StreamResampler(uint32_t rate = 0);
  std::vector<float> push(std::span<const float> s);
  std::vector<float> flush();

 private:
  std::vector<float> take(bool to_the_end);

  uint32_t rate_;
  std::vector<float> held_;  // the input from sample `from_` on
  uint64_t from_ = 0;
  uint64_t received_ = 0;
  uint64_t next_ = 0;  // the next output
};

// The recording's samples so far, shared with whoever drains chunks into it.
struct SampleBuffer {
  std::mutex mutex;
  std::vector<float> data;
  // Bumped, under the mutex, by every change that is not an append at the end (a cut, a trim, a
  // replacement): a reader that keeps what it has read so far (`Pcm16kReader`) starts again when it moved.
  uint64_t rewrites = 0;
};

// The 16 kHz 16-bit samples of a buffer that grows at its end, converted a piece at a time: each `read`
// converts only what was appended since the last and answers resample_to_16k_and_pcm16 of the buffer's first
// `upto` samples (all of them by default), sample for sample; only the last millisecond, which the filter
// works out with silence after the end, is converted afresh each time. After a rewrite of the buffer, or a
// read of fewer samples than the last, it converts from the start again. It keeps the converted samples
// (2 bytes for each 16 kHz sample); the buffer's own samples are never copied beyond what is new.
// Thread rules: any thread; reads are serialized by the reader's mutex, taken before the buffer's.
class Pcm16kReader {
 public:
  Pcm16kReader(std::shared_ptr<SampleBuffer> buffer, uint32_t rate);
  std::vector<int16_t> read(size_t upto = SIZE_MAX);
  // How many of the buffer's samples the conversion has taken in (tests).
  size_t taken() const;

 private:
  void restart();

  mutable std::mutex mu_;
  std::shared_ptr<SampleBuffer> buffer_;
  uint32_t rate_;
  StreamResampler resampler_;
  std::vector<int16_t> settled_;  // the outputs no later sample changes
  size_t taken_ = 0;
  uint64_t rewrites_ = 0;
};

// resample_to_16k_and_pcm16 of samples read in place (under their owner's lock), without a copy of them
// or a 32-bit intermediate.
std::vector<int16_t> pcm16_at_16k(std::span<const float> samples, uint32_t rate);

class ContinuousRecorder {
 public:
  // Gives a warm recorder's pipes back to the warm microphone (and tells it to pause the kept stream).
  using ReturnPipes = std::function<void(MicPipes)>;

  // Cold start: checks the permission, builds a pipeline, starts its stream. The recorder owns the stream.
  static vq::Result<ContinuousRecorder> create(const AudioEnv& env, StopFlag stop);
  // Wraps pipes (no stream): measures `opened_ms`, reserves 30 s of samples, engages the gain guard.
  static ContinuousRecorder from_parts(const AudioEnv& env, MicPipes pipes, StopFlag stop, bool warm,
                                       ReturnPipes give_back = {});

  ContinuousRecorder(ContinuousRecorder&&) noexcept;
  ContinuousRecorder& operator=(ContinuousRecorder&&) = delete;
  ~ContinuousRecorder();

  bool warm() const { return warm_; }
  uint32_t sample_rate() const { return sample_rate_; }
  uint32_t opened_ms() const { return opened_ms_; }
  const MicPipes* pipes() const { return pipes_ ? &*pipes_ : nullptr; }
  const StopFlag& stop() const { return stop_; }
  float level() const;
  // The level's shared cell (f32 bits), for a reader that may outlive the recorder.
  std::shared_ptr<const std::atomic<uint32_t>> level_cell() const { return level_; }
  bool dead() const;
  // Fresh audio has arrived for this recorder (the pipes' arrived_ms is past opened_ms).
  bool fresh_audio() const;
  const input_gain::InputGainGuard& gain() const { return gain_; }
  std::shared_ptr<SampleBuffer> samples() const { return samples_; }

  // Moves every chunk waiting in the channel into the sample buffer; answers how many samples came.
  size_t drain();
  // Waits until `deadline` on the environment's clock for one chunk; appends it too. Answers its size, or
  // nothing when none came. A set stop flag ends the wait at the stream's next callback, which delivers no
  // samples once the flag is set.
  std::optional<size_t> drain_one_until(runtime::TimePoint deadline);
  // A copy of the recording so far.
  std::vector<float> snapshot() const;

 private:
  ContinuousRecorder() = default;
  void append(const AudioChunk& c);

  AudioEnv env_;
  std::optional<MicPipes> pipes_;
  StopFlag stop_;
  std::shared_ptr<std::atomic<uint32_t>> level_;
  std::shared_ptr<SampleBuffer> samples_;
  uint32_t sample_rate_ = 0;
  std::unique_ptr<platform::InputStream> stream_;
  input_gain::InputGainGuard gain_;
  uint32_t opened_ms_ = 0;
  bool warm_ = false;
  ReturnPipes give_back_;
  bool moved_from_ = false;
};

}  // namespace audio
