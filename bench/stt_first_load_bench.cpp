// A model's first load through the child check (voxquill-load-check loads the files and decodes a second
// of silence, then the load here) against a plain load here of the same tiny streaming model, and a later
// load whose stamp matches, which skips the child. The real sherpa-onnx library.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/app/app_handle.hpp"
#include "base/file_io/file_io.hpp"
#include "speech/local_stt/load_check.hpp"
#include "speech/local_stt/registry.hpp"
#include "voxquill/diag.hpp"

namespace {

namespace fs = std::filesystem;
using local_stt::Engine;

// A data folder holding a copy of the tiny zipformer model, removed at the end of the run.
struct ModelCopy {
  fs::path data = fs::temp_directory_path() / ("voxquill-bench-" + file_io::random_chars(8));
  app::AppHandle handle{data, std::nullopt, nullptr};
  ModelCopy() {
    fs::create_directories(data / "models");
    fs::copy(fs::path(VOXQUILL_BENCH_STT_MODELS) / "zipformer", folder(), fs::copy_options::recursive);
    vq::diag::set_sink([](std::string_view) {});
  }
  ~ModelCopy() {
    vq::diag::set_sink(nullptr);
    std::error_code ec;
    fs::remove_all(data, ec);
  }
  fs::path folder() const { return data / "models" / "zipformer"; }
};

local_stt::RegistryContext context(std::optional<local_stt::LoadCheck> check) {
  return local_stt::RegistryContext{
      local_stt::BuildContext{&local_stt::library_functions(), {}, [] { return 1; }},
      [](Engine) { return std::string(); }, [] { return std::string(); }, std::move(check)};
}

void load(benchmark::State& state, local_stt::Registry& registry, const ModelCopy& copy) {
  auto loaded = registry.load_model(&copy.handle, Engine::Zipformer);
  if (!loaded) state.SkipWithError(loaded.error().message().c_str());
}

void BM_SttLoadHere(benchmark::State& state) {
  ModelCopy copy;
  local_stt::Registry registry{context(std::nullopt)};
  for (auto _ : state) load(state, registry, copy);
}
BENCHMARK(BM_SttLoadHere)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SttFirstLoadThroughChild(benchmark::State& state) {
  ModelCopy copy;
  local_stt::Registry registry{context(local_stt::default_load_check())};
  for (auto _ : state) {
    state.PauseTiming();
    local_stt::forget_stamp(copy.folder());
    state.ResumeTiming();
    load(state, registry, copy);
  }
}
BENCHMARK(BM_SttFirstLoadThroughChild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SttLoadWithStamp(benchmark::State& state) {
  ModelCopy copy;
  local_stt::Registry registry{context(local_stt::default_load_check())};
  load(state, registry, copy);  // the first load writes the stamp
  for (auto _ : state) load(state, registry, copy);
}
BENCHMARK(BM_SttLoadWithStamp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
