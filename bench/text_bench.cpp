// Text-core stages on whole transcripts: alignment of a transcript with its rewrite, spacing between
// scripts, and the vocabulary lists built from a glossary.
#include "bench_support.hpp"
#include "voxquill/align.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_spacing.hpp"
#include "voxquill/unicode.hpp"

namespace {

namespace u = vq::unicode;

void BM_AlignAllGaps(benchmark::State& state) {
  const std::u32string a = u::decode(bench_support::transcript(state.range(0)));
  const std::u32string b = u::decode(bench_support::polished(state.range(0)));
  size_t gaps = 0;
  for (auto _ : state) {
    const auto g = align::all_gaps(a, b);
    gaps = g.size();
    benchmark::DoNotOptimize(g.data());
  }
  state.counters["gaps"] = static_cast<double>(gaps);
  bench_support::count_chars(state, a.size());
}
BENCHMARK(BM_AlignAllGaps)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_MixedScriptSpaces(benchmark::State& state) {
  // The rewrite without its spaces, as a recognizer that writes 用API提交 delivers it.
  std::string text;
  for (char c : bench_support::polished(state.range(0)))
    if (c != ' ') text.push_back(c);
  for (auto _ : state) benchmark::DoNotOptimize(lexicon::add_mixed_script_spaces(text));
  bench_support::count_chars(state, u::char_count(text));
}
BENCHMARK(BM_MixedScriptSpaces)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

const std::string GLOSSARY =
    "VoxQuill, GitHub, OpenAI, ChatGPT, TypeScript, PostgreSQL, Grafana, Prometheus, 语音识别, 张珊, "
    "open ai=OpenAI\nchat gpt=ChatGPT\n小王=小汪；postgres=PostgreSQL，Kubernetes, gRPC, 阿里云, 钉钉";

void BM_LlmVocabTerms(benchmark::State& state) {
  const lexicon::Lexicon& lex = bench_support::full_pack();
  const lexicon::LexiconUserConfig config{GLOSSARY, "all"};
  for (auto _ : state) benchmark::DoNotOptimize(lexicon::llm_vocab_terms(&lex, config));
}
BENCHMARK(BM_LlmVocabTerms);

}  // namespace
