// The microphone's conversion to 16 kHz: 10 s of 48 kHz stereo, mixed to mono and converted with the
// band-limited resampler the recordings use. The time per call over the 10 s it converts is the share of one
// core that live capture spends on it.
#include <cmath>
#include <vector>

#include "bench_support.hpp"
#include "capture/audio/audio.hpp"

namespace {

const std::vector<float>& ten_seconds_stereo() {
  static const std::vector<float> audio = [] {
    std::vector<float> s(size_t{48000} * 10 * 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(static_cast<float>(i) * 0.003f);
    return s;
  }();
  return audio;
}

void BM_ToSixteenKilohertz_TenSecondsStereo(benchmark::State& state) {
  for (auto _ : state) {
    const std::vector<float> mono = audio::downmix_f32(ten_seconds_stereo(), 2);
    auto out = audio::band_limited_resample(mono, 48000);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ToSixteenKilohertz_TenSecondsStereo)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
