// Decoding over the real sherpa-onnx library with the tiny tone transducer (tools/tiny-models/stt/tones,
// zipformer file names): the whole transcription entry on 10 s of tones (pool hop, front end, filters)
// against the raw toolkit calls on the same samples and recognizer; and a streaming session fed in 100 ms
// chunks against the raw per-chunk calls.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "speech/local_stt/decode.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "speech/local_stt/toolkit_streams.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "voxquill/json.hpp"

namespace {

namespace fs = std::filesystem;
using local_stt::Engine;

const fs::path TONES = fs::path(VOXQUILL_BENCH_STT_MODELS) / "tones" / "zipformer";
constexpr size_t CHUNK = 1600;  // 100 ms

// Five times: 0.5 s low tone, 0.5 s high tone, 1 s silence ("hi" each time): 10 s.
std::vector<int16_t> ten_seconds() {
  std::vector<int16_t> out;
  for (int k = 0; k < 5; ++k) {
    for (double hz : {300.0, 3000.0}) {
      for (int i = 0; i < 8000; ++i)
        out.push_back(static_cast<int16_t>(9000.0 * std::sin(2.0 * M_PI * hz * i / 16000.0)));
    }
    out.insert(out.end(), 16000, 0);
  }
  return out;
}

// A registry over the real library whose data folder holds the tone model as the zipformer engine.
struct World {
  fs::path dir = fs::temp_directory_path() / ("voxquill-bench-decode-" + std::to_string(getpid()));
  app::AppHandle handle{dir, std::nullopt, nullptr};
  local_stt::Registry registry{local_stt::RegistryContext{
      local_stt::BuildContext{&local_stt::library_functions(), {}, [] { return 1; }},
      [](Engine) { return std::string("auto"); }, [] { return std::string(); }}};
  local_stt::Punctuator punct;
  runtime::BlockingPool pool{2, runtime::real_clock()};
  std::vector<int16_t> samples = ten_seconds();
  bool ok = false;

  World() {
    fs::create_directories(dir / "models");
    fs::copy(TONES, dir / "models" / "zipformer",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    ok = registry.load_model_with_language(&handle, Engine::Zipformer, "", "").has_value();
  }
  ~World() { fs::remove_all(dir); }
  const sherpa_c::OnlineRecognizer* recognizer() const {
    auto model = registry.cached(Engine::Zipformer, "|");
    return std::get<local_stt::OnlineModel>(*model).recognizer.get();
  }
};

World& world() {
  static World w;
  return w;
}

std::string raw_text(const char* json) {
  auto parsed = vq::json::parse(json);
  return parsed ? (*parsed)["text"].get<std::string>() : std::string();
}

void BM_SttTranscribeImpl10s(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("tone model did not load");
  const local_stt::TranscribeEnv env{local_stt::SpeechEnv{&w.registry, &w.punct, &w.handle},
                                     &local_stt::cloud_transcriber(), [] { return std::string(); }, &w.pool};
  for (auto _ : state) {
    local_stt::TranscribeRequest req;
    req.samples = w.samples;
    req.provider = settings::SttProvider::Zipformer;
    req.local_language = "auto";
    auto text = local_stt::transcribe_impl(std::move(req), env).wait();
    if (!text || !*text || (*text)->empty()) return state.SkipWithError("no text");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SttTranscribeImpl10s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SttRawDecode10s(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("tone model did not load");
  const auto& f = local_stt::library_functions();
  const sherpa_c::OnlineRecognizer* r = w.recognizer();
  const std::vector<float> floats = local_stt::to_float_samples(w.samples);
  for (auto _ : state) {
    const sherpa_c::OnlineStream* s = f.create_online_stream(r);
    f.online_accept_waveform(s, 16000, floats.data(), static_cast<int32_t>(floats.size()));
    f.online_input_finished(s);
    while (f.online_is_ready(r, s)) f.online_decode(r, s);
    const char* json = f.online_result_json(r, s);
    std::string text = raw_text(json);
    f.destroy_online_result_json(json);
    f.destroy_online_stream(s);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SttRawDecode10s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SttFeed100ms(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("tone model did not load");
  const local_stt::SpeechEnv env{&w.registry, &w.punct, &w.handle};
  const std::span<const int16_t> all(w.samples);
  for (auto _ : state) {
    auto session = local_stt::start_stream(env, Engine::Zipformer, "detect");
    if (!session) return state.SkipWithError("no session");
    std::string text;
    for (size_t at = 0; at < all.size(); at += CHUNK)
      text = local_stt::feed(*session, all.subspan(at, CHUNK));
    benchmark::DoNotOptimize(text);
  }
  state.counters["per_chunk_us"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(all.size() / CHUNK),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_SttFeed100ms)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SttRawFeed100ms(benchmark::State& state) {
  World& w = world();
  if (!w.ok) return state.SkipWithError("tone model did not load");
  const auto& f = local_stt::library_functions();
  const sherpa_c::OnlineRecognizer* r = w.recognizer();
  const std::vector<float> floats = local_stt::to_float_samples(w.samples);
  for (auto _ : state) {
    const sherpa_c::OnlineStream* s = f.create_online_stream(r);
    std::string text;
    for (size_t at = 0; at < floats.size(); at += CHUNK) {
      f.online_accept_waveform(s, 16000, floats.data() + at, static_cast<int32_t>(CHUNK));
      while (f.online_is_ready(r, s)) f.online_decode(r, s);
      const char* json = f.online_result_json(r, s);
      text = raw_text(json);
      f.destroy_online_result_json(json);
    }
    f.destroy_online_stream(s);
    benchmark::DoNotOptimize(text);
  }
  state.counters["per_chunk_us"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(floats.size() / CHUNK),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_SttRawFeed100ms)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
