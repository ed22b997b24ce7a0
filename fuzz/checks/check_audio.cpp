// Fields: a control byte (bits 0–1: sample rate 16 kHz, 8 kHz, 48 kHz or 1 kHz; bit 2: samples read as raw
// 32-bit floats, NaN and infinities included; bits 3–7: the cut length for split_long_audio in 256-sample
// steps), a field of batch sizes (one byte each, in 64-sample steps), then the samples.
#include <cstring>

#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/frontend.hpp"
#include "voxquill/vad.hpp"

namespace fuzz_checks {

namespace {

std::vector<float> raw_floats(std::string_view bytes) {
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

}  // namespace

void check_audio(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const uint8_t control = in.byte();
  const std::string_view batches = in.text();
  const std::string_view bytes = in.rest();

  const std::vector<int16_t> pcm = fuzz_support::as_i16(bytes);
  (void)vad::is_silence(pcm);
  const std::vector<int16_t> prepared = frontend::prepare_for_asr(pcm);
  FUZZ_EXPECT(prepared.size() == pcm.size(), std::to_string(pcm.size()));

  const std::vector<float> samples = (control & 4) ? raw_floats(bytes) : fuzz_support::as_unit_floats(bytes);

  // The long-audio cut covers the input exactly, in order, with pieces no longer than the limit.
  const size_t max = static_cast<size_t>(control >> 3) * 256;
  const auto pieces = vad::split_long_audio(samples, max);
  const size_t eff = std::max<size_t>(max, 1);
  size_t at = 0;
  for (const auto& p : pieces) {
    FUZZ_EXPECT(p.data() == samples.data() + at, "piece out of place at " + std::to_string(at));
    FUZZ_EXPECT(p.size() <= eff + eff / 8,
                "piece of " + std::to_string(p.size()) + " max " + std::to_string(max));
    FUZZ_EXPECT(!p.empty() || samples.empty(), "empty piece");
    at += p.size();
  }
  FUZZ_EXPECT(at == samples.size() && !pieces.empty(), "pieces cover " + std::to_string(at));

  // The streaming segmenter: a cut lies inside the audio consumed for the segment, frames are consumed
  // whole, and without a decision fewer than a frame's samples wait.
  static constexpr size_t RATES[] = {16000, 8000, 48000, 1000};
  vad::Segmenter seg(RATES[control & 3]);
  const size_t frame = seg.frame_len();
  FUZZ_EXPECT(frame >= 1, "frame");
  size_t fed = 0;
  size_t k = 0;
  while (fed < samples.size()) {
    const size_t want =
        batches.empty() ? 320 : (static_cast<unsigned char>(batches[k++ % batches.size()]) + 1) * 64;
    const size_t n = std::min(want, samples.size() - fed);
    const size_t segment_before = seg.segment_samples();
    const size_t pending_before = seg.pending_samples();
    const auto cut = seg.feed(std::span<const float>(samples).subspan(fed, n));
    fed += n;
    const size_t consumed = pending_before + n - seg.pending_samples();
    FUZZ_EXPECT(consumed % frame == 0, "consumed " + std::to_string(consumed));
    if (cut) {
      FUZZ_EXPECT(*cut <= segment_before + consumed,
                  "cut " + std::to_string(*cut) + " of " + std::to_string(segment_before + consumed));
      FUZZ_EXPECT(seg.segment_samples() == 0 && seg.voiced_samples() == 0, "segment after cut");
    } else {
      FUZZ_EXPECT(seg.pending_samples() < frame, "pending " + std::to_string(seg.pending_samples()));
      FUZZ_EXPECT(seg.segment_samples() == segment_before + consumed, "segment count");
    }
    FUZZ_EXPECT(seg.voiced_samples() <= seg.segment_samples(), "voiced");
    FUZZ_EXPECT(seg.silence_samples() <= seg.segment_samples(), "silence");
  }
  (void)seg.restart_with(samples);
}

}  // namespace fuzz_checks
