// The synthesizer role: renders one utterance into PCM buffers for speech output, which plays them through
// its own chain (the speech player) instead of letting the synthesizer play. Backends:
//   linux — libespeak-ng in synchronous mode on a thread of its own (the library has one global state, so one
//           synthesis runs at a time and later ones wait); 16-bit mono buffers at the library's rate; the
//           rate is the factor times its normal 175 words per minute, kept within 80–450. The library's
//           null buffer ends the utterance (its empty buffers do not). A cancel makes the callback answer
//           the library's abort at its next buffer (a buffer holds about 60 ms); waiting utterances end
//           without rendering.
//   sim   — records every request and every cancel; the test delivers buffers of any format to it, end
//           markers late, twice or never.
// Every utterance ends with exactly one end marker on the Linux backend: a PCM buffer with zero frames.
// `cancel` gives up every utterance asked for before it: the one rendering stops at its next buffer, the
// ones waiting render nothing; each still ends with its end marker.
// Thread rules: `write` and `cancel` return at once, from any thread; the sink runs on the backend's thread,
// once per buffer, and must not block. A buffer is valid only during the sink call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class SampleType : uint8_t { Int16, Float32 };

// The layout of interleaved PCM samples.
struct PcmFormat {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleType type = SampleType::Int16;
  bool operator==(const PcmFormat&) const = default;
  size_t bytes_per_frame() const { return channels * (type == SampleType::Int16 ? 2u : 4u); }
};

// One buffer as the synthesizer delivers it. A buffer that is not PCM carries nothing to play.
struct SpeechBuffer {
  bool pcm = true;
  PcmFormat format;
  uint32_t frames = 0;
  std::span<const uint8_t> bytes;  // frames × bytes per frame
};

// A buffer that owns its samples.
struct PcmBuffer {
  PcmFormat format;
  uint32_t frames = 0;
  std::vector<uint8_t> bytes;
};

struct Utterance {
  std::string text;  // UTF-8
  // The backend's voice name; nothing speaks with its default voice.
  std::optional<std::string> voice;
  // Speed relative to the synthesizer's normal rate.
  double rate_factor = 1.0;
};

using SpeechBufferSink = std::function<void(const SpeechBuffer&)>;

inline constexpr int NORMAL_WORDS_PER_MINUTE = 175;
inline constexpr int MIN_WORDS_PER_MINUTE = 80;
inline constexpr int MAX_WORDS_PER_MINUTE = 450;

// The rate for a factor: factor × 175 words per minute, rounded and kept within 80–450 (a factor that is
// not a positive number counts as 1).
int words_per_minute(double rate_factor);

class Synthesizer {
 public:
  virtual ~Synthesizer() = default;

  // The voice for a BCP-47 tag ("zh-CN", "en-US"), or nothing when the system has none for it.
  virtual std::optional<std::string> voice_for(std::string_view bcp47_tag) = 0;
  // Starts rendering; a request without a sink renders nothing.
  void write(Utterance utterance, SpeechBufferSink sink) {
    if (!sink) return;
    do_write(std::move(utterance), std::move(sink));
  }
  virtual void cancel() = 0;

 protected:
  virtual void do_write(Utterance utterance, SpeechBufferSink sink) = 0;
};

}  // namespace platform
