// Voice detection on plain sample arrays: the whole-recording silence test, the cutter that splits long
// audio for the offline recognizer, and the streaming segmenter that finds finished stretches of speech while
// a dictation is still being recorded. Nothing here knows devices or files, logs, or fails.
//
// All sums of squares that feed a comparison are sequential single-precision sums in sample order (the
// silence test sums in double precision), so cut positions are reproducible to the sample. The library is
// built without fast-math and without FP contraction for that reason.
//
// The free functions are pure and safe from any thread. A `Segmenter` belongs to the one thread that feeds
// it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vad {

// True when the 16-bit recording holds no speech: fewer than three frames of 480 samples (the last frame may
// be shorter) reach an RMS of 300. Recordings shorter than one frame are silent.
bool is_silence(std::span<const int16_t> samples);

// Cuts audio into consecutive pieces of bounded length that cover the input exactly. A piece longer than
// `max` + `max`/8 is cut near `max`, in the middle of the quietest 3,200-sample window found between 60% of
// `max` and `max`; when no window fits there, at exactly `max`. A `max` of 0 is taken as 1 (a zero limit
// would never make progress).
std::vector<std::span<const float>> split_long_audio(std::span<const float> samples, size_t max);

// Streaming voice segmenter for one recording. Feed capture samples in batches of any size; it consumes
// them in frames of 20 ms, tracks a background level, and reports a cut when the audio since the last cut
// holds enough voice followed by a pause, or has grown to the forced length. A cut counts samples from the
// first sample of the current segment; after a cut the next segment begins with the samples that were fed
// but not yet consumed.
class Segmenter {
 public:
  explicit Segmenter(size_t sample_rate);

  // Appends the samples and consumes whole frames until the first decision. Nothing means no decision yet.
  std::optional<size_t> feed(std::span<const float> samples);

  // Back to the start state (buffers, counters and the learned background level), keeping the sample rate,
  // then feeds the samples.
  std::optional<size_t> restart_with(std::span<const float> samples);

  size_t sample_rate() const { return sample_rate_; }
  size_t frame_len() const;
  // Samples waiting for a whole frame.
  size_t pending_samples() const { return pending_.size() - pending_head_; }
  size_t segment_samples() const { return segment_samples_; }
  size_t voiced_samples() const { return voiced_samples_; }
  size_t silence_samples() const { return silence_samples_; }
  float noise_floor() const { return noise_floor_; }

  // Samples of voice needed before any cut, the trailing pause that closes a segment, and the length at
  // which a segment is cut regardless of pauses.
  size_t min_voice_samples() const { return sample_rate_ * 800 / 1000; }
  size_t closing_pause_samples() const { return sample_rate_ * 500 / 1000; }
  size_t forced_samples() const { return sample_rate_ * 8000 / 1000; }

 private:
  void reset();
  size_t finish(size_t cut);

  std::vector<float> pending_;
  size_t pending_head_ = 0;  // samples at the front of pending_ already consumed
  std::vector<float> segment_;
  size_t sample_rate_;
  size_t segment_samples_ = 0;
  size_t voiced_samples_ = 0;
  size_t silence_samples_ = 0;
  float noise_floor_;
  float floor_factor_;
  float min_threshold_;
};

}  // namespace vad
