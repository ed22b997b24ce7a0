// Lexicon pack: loading the four files, and the queries made per word.
#include <cstdio>
#include <string>

#include "bench_support.hpp"
#include "voxquill/lexicon.hpp"

namespace {

using bench_support::PackFolder;

void load(benchmark::State& state, const PackFolder& folder) {
  for (auto _ : state) {
    auto lex = lexicon::load_from(folder.dir);
    if (!lex) {
      state.SkipWithError(lex.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(lex->zh_word_count());
    // The application keeps its one pack for the life of the process: freeing it is not part of loading.
    state.PauseTiming();
    lex = vq::fail("freed");
    state.ResumeTiming();
  }
  state.counters["zh_lines"] = static_cast<double>(folder.zh_lines);
  state.counters["en_lines"] = static_cast<double>(folder.en_lines);
}

void BM_PackLoad_Mini(benchmark::State& state) { load(state, bench_support::mini_pack_folder()); }
BENCHMARK(BM_PackLoad_Mini)->Unit(benchmark::kMillisecond);

void BM_PackLoad_Generated(benchmark::State& state) { load(state, bench_support::full_pack_folder()); }
BENCHMARK(BM_PackLoad_Generated)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One load in a fresh process per repetition (pack_probe): the first load's time, with a heap that has
// never held a pack, and the resident bytes the loaded record adds to that process.
void BM_PackColdLoad_Generated(benchmark::State& state) {
  const std::string command =
      std::string("'") + VOXQUILL_PACK_PROBE + "' '" + bench_support::full_pack_folder().dir.string() + "'";
  double rss_before = 0;
  double rss_after = 0;
  double runs = 0;
  for (auto _ : state) {
    FILE* child = ::popen(command.c_str(), "r");
    long before = 0;
    long after = 0;
    long long nanos = 0;
    const int got = child ? std::fscanf(child, "%ld %ld %lld", &before, &after, &nanos) : 0;
    const int rc = child ? ::pclose(child) : -1;
    if (got != 3 || rc != 0) {
      state.SkipWithError("the pack probe failed");
      break;
    }
    state.SetIterationTime(static_cast<double>(nanos) / 1e9);
    rss_before += static_cast<double>(before);
    rss_after += static_cast<double>(after);
    runs += 1;
  }
  if (runs > 0) {
    state.counters["rss_before_MB"] = rss_before / runs / 1e6;
    state.counters["rss_after_MB"] = rss_after / runs / 1e6;
    state.counters["pack_MB"] = (rss_after - rss_before) / runs / 1e6;
  }
}
BENCHMARK(BM_PackColdLoad_Generated)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_ReadGzLines_Zh(benchmark::State& state) {
  const auto path = bench_support::full_pack_folder().dir / lexicon::ZH_FILE;
  for (auto _ : state) {
    auto lines = lexicon::read_gz_lines(path);
    benchmark::DoNotOptimize(lines->size());
  }
}
BENCHMARK(BM_ReadGzLines_Zh)->Unit(benchmark::kMillisecond);

void BM_Lookup(benchmark::State& state) {
  const lexicon::Lexicon& lex = bench_support::full_pack();
  const std::vector<std::string> words = {"中国", "我们", "OpenAI", "the", "不存在的词", "zzzz"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(lexicon::lookup(&lex, words[i++ % words.size()]));
}
BENCHMARK(BM_Lookup);

}  // namespace
