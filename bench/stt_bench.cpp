// Recognizer building over the real sherpa-onnx library with the tiny streaming model, against the raw
// create call of the same configuration; and the model metadata scan of a 512 MiB file against a 4 MiB one
// (both sparse: the scan must not read the graph).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "onnx_fixture.hpp"
#include "speech/local_stt/onnx_metadata.hpp"
#include "speech/local_stt/recognizer.hpp"

namespace {

namespace fs = std::filesystem;
const fs::path MODELS = fs::path(VOXQUILL_BENCH_STT_MODELS) / "zipformer";

local_stt::BuildContext context() {
  return {&local_stt::library_functions(), {}, [] { return 1; }};
}

void warm_up() {
  static const bool once = [] {
    auto built = local_stt::build_recognizer(local_stt::Engine::Zipformer, MODELS, "", "", false, context());
    return built.has_value();
  }();
  (void)once;
}

void BM_SttBuildRecognizer(benchmark::State& state) {
  warm_up();
  for (auto _ : state) {
    auto built = local_stt::build_recognizer(local_stt::Engine::Zipformer, MODELS, "", "", false, context());
    if (!built) state.SkipWithError(built.error().message().c_str());
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_SttBuildRecognizer)->Unit(benchmark::kMicrosecond);

void BM_SttRawCreate(benchmark::State& state) {
  warm_up();
  auto config = local_stt::online_config(local_stt::Engine::Zipformer, MODELS, false);
  const auto& f = local_stt::library_functions();
  for (auto _ : state) {
    const auto* r = f.create_online_recognizer(&config->c);
    if (!r) state.SkipWithError("create failed");
    benchmark::DoNotOptimize(r);
    f.destroy_online_recognizer(r);
  }
}
BENCHMARK(BM_SttRawCreate)->Unit(benchmark::kMicrosecond);

using testing_support::onnx_metadata_entry;
using testing_support::proto_field;
using testing_support::proto_varint;

// A model file of `size` bytes: a graph field holding a hole, then twelve metadata entries.
fs::path sparse_model(uint64_t size) {
  const fs::path path = fs::temp_directory_path() /
                        ("voxquill-bench-" + std::to_string(getpid()) + "-" + std::to_string(size) + ".onnx");
  std::string meta;
  for (int i = 0; i < 12; ++i) meta += onnx_metadata_entry("key" + std::to_string(i), "12345");
  const std::string head = proto_varint(1 << 3) + proto_varint(7);
  const uint64_t graph_len = size - head.size() - meta.size() - 6;
  const std::string graph_head = proto_varint(7 << 3 | 2) + proto_varint(graph_len);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string start = head + graph_head;
  [[maybe_unused]] auto a = ::write(fd, start.data(), start.size());
  ::lseek(fd, static_cast<off_t>(start.size() + graph_len), SEEK_SET);
  [[maybe_unused]] auto b = ::write(fd, meta.data(), meta.size());
  ::close(fd);
  return path;
}

void BM_SttMetadataScan(benchmark::State& state) {
  const fs::path file = sparse_model(static_cast<uint64_t>(state.range(0)) << 20);
  for (auto _ : state) {
    auto summary = local_stt::read_onnx_summary(file);
    if (!summary || summary->metadata.size() != 12) state.SkipWithError("scan failed");
    benchmark::DoNotOptimize(summary);
  }
  fs::remove(file);
}
BENCHMARK(BM_SttMetadataScan)->Arg(4)->Arg(512)->Unit(benchmark::kMicrosecond);

}  // namespace
