// Streaming text of live translation: the interpretation segmenter fed the partials of a recognizer, and
// the helpers applied to each row.
#include <chrono>

#include "bench_support.hpp"
#include "voxquill/commit.hpp"
#include "voxquill/interp.hpp"
#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace {

namespace u = vq::unicode;

// The partials a streaming recognizer sends while the transcript is spoken: every 80 ms three more
// characters, and on every other partial the newest character is still a wrong guess.
std::vector<std::string> partials_of(const std::string& text) {
  std::vector<std::string> out;
  const size_t n = u::char_count(text);
  for (size_t k = 3; k < n + 3; k += 3) {
    std::string p(u::prefix_chars(text, std::min(k, n)));
    if ((k / 3) % 2 == 1 && k < n) p += "那";
    out.push_back(std::move(p));
  }
  return out;
}

void BM_InterpTickText(benchmark::State& state) {
  const std::string& text = bench_support::transcript(state.range(0));
  const std::vector<std::string> partials = partials_of(text);
  size_t sentences = 0;
  for (auto _ : state) {
    interp::InterpSegmenter seg;
    sentences = 0;
    std::chrono::milliseconds now{0};
    for (const auto& p : partials) {
      now += std::chrono::milliseconds(80);
      sentences += seg.tick_text(p, now).sentences.size();
    }
    benchmark::DoNotOptimize(seg.locked().size());
  }
  // One iteration is a whole session; per_tick is the time of one call.
  state.counters["ticks"] = static_cast<double>(partials.size());
  state.counters["sentences"] = static_cast<double>(sentences);
  state.counters["per_tick"] =
      benchmark::Counter(static_cast<double>(partials.size()),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  bench_support::count_chars(state, u::char_count(text));
}
BENCHMARK(BM_InterpTickText)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_TryAdvance(benchmark::State& state) {
  const std::string& text = bench_support::transcript(state.range(0));
  const size_t n = u::char_count(text);
  const std::string older(u::prefix_chars(text, n - 2));
  const std::string locked(u::prefix_chars(text, n / 2));
  for (auto _ : state) benchmark::DoNotOptimize(commit::try_advance(older, locked, text));
  bench_support::count_chars(state, n);
}
BENCHMARK(BM_TryAdvance)->Arg(100)->Arg(500)->Arg(2000);

void BM_StripPrevOverlap(benchmark::State& state) {
  const std::string& text = bench_support::transcript(state.range(0));
  const size_t n = u::char_count(text);
  const std::string prev(u::prefix_chars(text, n / 2 + 10));
  const std::string next(u::suffix_from_char(text, n / 2));
  for (auto _ : state) benchmark::DoNotOptimize(stability::strip_prev_overlap(prev, next));
  bench_support::count_chars(state, n);
}
BENCHMARK(BM_StripPrevOverlap)->Arg(100)->Arg(500)->Arg(2000);

void BM_TidyDisplay(benchmark::State& state) {
  const std::string& text = bench_support::polished(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(interp::tidy_display(text));
  bench_support::count_chars(state, u::char_count(text));
}
BENCHMARK(BM_TidyDisplay)->Arg(100)->Arg(500)->Arg(2000);

void BM_CompleteSentencePrefix(benchmark::State& state) {
  const std::string& text = bench_support::polished(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(interp::complete_sentence_prefix(text));
  bench_support::count_chars(state, u::char_count(text));
}
BENCHMARK(BM_CompleteSentencePrefix)->Arg(100)->Arg(500)->Arg(2000);

}  // namespace
