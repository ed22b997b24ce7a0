// The shared rules of the speech-output roles: synthesizer rate, the player's chain, output volume limits.
#include <algorithm>
#include <cmath>

#include "platform/output_volume.hpp"
#include "platform/speech_player.hpp"
#include "platform/synthesizer.hpp"

namespace platform {

int words_per_minute(double rate_factor) {
  if (!(rate_factor > 0.0) || !std::isfinite(rate_factor)) rate_factor = 1.0;
  const double wpm = std::round(rate_factor * NORMAL_WORDS_PER_MINUTE);
  return static_cast<int>(std::clamp(wpm, double{MIN_WORDS_PER_MINUTE}, double{MAX_WORDS_PER_MINUTE}));
}

void ChainLimiter::process(std::span<float> interleaved, uint16_t channels) {
  if (channels == 0) return;
  for (size_t f = 0; f + channels <= interleaved.size(); f += channels) {
    float peak = 0.0f;
    for (uint16_t c = 0; c < channels; ++c) {
      float& s = interleaved[f + c];
      if (!std::isfinite(s)) s = 0.0f;
      s *= CHAIN_GAIN;
      peak = std::max(peak, std::fabs(s));
    }
    // Instant attack: a peak that would pass the ceiling lowers the gain at once; it then recovers slowly.
    const float wanted = peak > LIMITER_CEILING ? LIMITER_CEILING / peak : 1.0f;
    gain_ = wanted < gain_ ? wanted : gain_ + (wanted - gain_) * LIMITER_RELEASE;
    if (gain_ * peak > LIMITER_CEILING) gain_ = LIMITER_CEILING / peak;
    for (uint16_t c = 0; c < channels; ++c) interleaved[f + c] *= gain_;
  }
}

void SpeechPlayer::schedule(std::vector<PcmBuffer> buffers, std::function<void()> played_back) {
  std::erase_if(buffers, [](const PcmBuffer& b) { return b.frames == 0 || b.bytes.empty(); });
  if (buffers.empty()) return;
  do_schedule(std::move(buffers), std::move(played_back));
}

vq::Result<float> OutputVolume::set_volume(uint32_t device, float value) {
  if (std::isnan(value)) return vq::fail(vq::ErrorKind::invalid_argument, "volume is not a number");
  const float v = std::clamp(value, 0.0f, max_volume());
  VQ_TRY_VOID(do_set_volume(device, v));
  return v;
}

}  // namespace platform
