// Reading a JSON object with many keys, as a corrupt or hostile data file may hold: the parse alone with both
// duplicate-key policies, and the parse plus the read of a map of records (the daily statistics' shape).
// `per_1k_keys` is the time per 1,000 keys; it stays flat when the cost is linear in the number of keys.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "voxquill/json.hpp"

namespace {

std::string many_keys(int64_t n, bool records) {
  std::string text = "{";
  for (int64_t i = 0; i < n; ++i) {
    if (i) text += ",\n";
    text += "\"key-" + std::to_string(1'000'000 + i) + "\": ";
    text += records ? "{\"dictation\": 1, \"dictationChars\": 2}" : std::to_string(i);
  }
  return text + "}";
}

void per_1k_keys(benchmark::State& state) {
  state.counters["per_1k_keys"] =
      benchmark::Counter(static_cast<double>(state.range(0)) / 1000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_JsonParseManyKeys_LaterWins(benchmark::State& state) {
  const std::string text = many_keys(state.range(0), false);
  for (auto _ : state) {
    auto v = vq::json::parse(text, vq::json::DuplicateKeys::LaterWins);
    benchmark::DoNotOptimize(v);
  }
  per_1k_keys(state);
}
BENCHMARK(BM_JsonParseManyKeys_LaterWins)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(160'000)
    ->Unit(benchmark::kMillisecond);

void BM_JsonParseManyKeys_Error(benchmark::State& state) {
  const std::string text = many_keys(state.range(0), false);
  for (auto _ : state) {
    auto v = vq::json::parse(text, vq::json::DuplicateKeys::Error);
    benchmark::DoNotOptimize(v);
  }
  per_1k_keys(state);
}
BENCHMARK(BM_JsonParseManyKeys_Error)->Arg(1'000)->Arg(10'000)->Arg(160'000)->Unit(benchmark::kMillisecond);

// The shape of the daily statistics: a map of small records.
using Days = std::map<std::string, std::map<std::string, uint64_t>>;

void BM_JsonReadManyRecords(benchmark::State& state) {
  const std::string text = many_keys(state.range(0), true);
  for (auto _ : state) {
    auto v = vq::json::parse(text, vq::json::DuplicateKeys::Error);
    if (!v) {
      state.SkipWithError(v.error().message().c_str());
      break;
    }
    auto days = vq::json::read<Days>(*v);
    if (!days || days->size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("the records did not read");
      break;
    }
    benchmark::DoNotOptimize(days);
  }
  per_1k_keys(state);
}
BENCHMARK(BM_JsonReadManyRecords)->Arg(1'000)->Arg(10'000)->Arg(160'000)->Unit(benchmark::kMillisecond);

}  // namespace
