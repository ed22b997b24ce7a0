// Lexicon pack: loading the four files, and the queries made per word.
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
