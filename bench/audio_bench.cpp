// Audio: one minute of 16 kHz speech-like audio through the silence test, the front end, the long-audio
// cutter and the streaming voice segmenter.
#include <span>

#include "bench_support.hpp"
#include "voxquill/frontend.hpp"
#include "voxquill/vad.hpp"

namespace {

void BM_VadSegmenter_Minute(benchmark::State& state) {
  const std::vector<float>& audio = bench_support::minute_of_speech();
  const size_t batch = static_cast<size_t>(state.range(0));
  size_t cuts = 0;
  for (auto _ : state) {
    vad::Segmenter seg(16000);
    cuts = 0;
    for (size_t at = 0; at < audio.size(); at += batch) {
      const auto chunk = std::span<const float>(audio).subspan(at, std::min(batch, audio.size() - at));
      // After a cut the samples already fed continue the next segment; feeding nothing consumes them.
      for (auto cut = seg.feed(chunk); cut; cut = seg.feed({})) ++cuts;
    }
  }
  state.counters["cuts"] = static_cast<double>(cuts);
  state.counters["batch"] = static_cast<double>(batch);
}
BENCHMARK(BM_VadSegmenter_Minute)->Arg(320)->Arg(1600)->Unit(benchmark::kMillisecond);

void BM_IsSilence_Minute(benchmark::State& state) {
  const std::vector<int16_t> pcm = bench_support::to_i16(bench_support::minute_of_speech());
  for (auto _ : state) benchmark::DoNotOptimize(vad::is_silence(pcm));
}
BENCHMARK(BM_IsSilence_Minute)->Unit(benchmark::kMicrosecond);

void BM_PrepareForAsr_Minute(benchmark::State& state) {
  const std::vector<int16_t> pcm = bench_support::to_i16(bench_support::minute_of_speech());
  for (auto _ : state) benchmark::DoNotOptimize(frontend::prepare_for_asr(pcm).data());
}
BENCHMARK(BM_PrepareForAsr_Minute)->Unit(benchmark::kMillisecond);

void BM_SplitLongAudio_Minute(benchmark::State& state) {
  const std::vector<float>& audio = bench_support::minute_of_speech();
  for (auto _ : state) benchmark::DoNotOptimize(vad::split_long_audio(audio, 16000 * 20).size());
}
BENCHMARK(BM_SplitLongAudio_Minute)->Unit(benchmark::kMicrosecond);

}  // namespace
