// The dictation text path between key-up and paste, stage by stage and as a whole, on the mixed Chinese and
// English transcripts of bench/data/: learned corrections, disfluency clean-up, rule correction, and for a
// language model's rewrite (polished-<n>.txt) homophone reconciliation and the output gate.
#include <span>

#include "bench_support.hpp"
#include "polish/reply_gate/reply_gate.hpp"
#include "polish/translate_text/text_checks.hpp"
#include "voxquill/corrections.hpp"
#include "voxquill/disfluency.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/lexicon_provenance.hpp"
#include "voxquill/numerals.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/sanity.hpp"
#include "voxquill/script.hpp"
#include "voxquill/unicode.hpp"

namespace {

namespace u = vq::unicode;
using bench_support::count_chars;

// A user's glossary of a few dozen terms and rules.
const lexicon::LexiconUserConfig& user_config() {
  static const lexicon::LexiconUserConfig config{
      "VoxQuill, GitHub, OpenAI, ChatGPT, TypeScript, PostgreSQL, Grafana, Prometheus, Kubernetes, gRPC, "
      "React, Docker, Whisper, GitLab, 语音识别, 阿里云, 钉钉, 飞书, 张珊, 王小川, 李明, 迭代, 复现, "
      "渗透测试, "
      "open ai=OpenAI\nchat gpt=ChatGPT\npostgres=PostgreSQL\n小王=小汪；multi stage=multi-stage，"
      "git lab=GitLab, type script=TypeScript, 覆盖律=覆盖率",
      "all"};
  return config;
}

// The learned corrections in effect: manual rules everywhere and for one application, and automatic name
// rules.
const std::vector<corrections::LearnedCorrection>& learned_rules() {
  static const std::vector<corrections::LearnedCorrection> rules = [] {
    std::vector<corrections::LearnedCorrection> r;
    const std::pair<const char*, const char*> manual[] = {{"OpenAI", "open ai"},
                                                          {"ChatGPT", "chat gpt"},
                                                          {"GitHub", "git hub"},
                                                          {"小汪", "小王"},
                                                          {"PostgreSQL", "postgres"},
                                                          {"Grafana", "grafana"},
                                                          {"iOS", "ios"},
                                                          {"覆盖率", "覆盖律"},
                                                          {"迭代", "跌代"},
                                                          {"复现", "复线"},
                                                          {"钉钉", "丁丁"},
                                                          {"飞书", "非书"},
                                                          {"AWS", "aws"},
                                                          {"README", "read me"},
                                                          {"CI", "ci"},
                                                          {"PR", "pr"},
                                                          {"GDPR", "gdpr"},
                                                          {"int8", "int 8"},
                                                          {"npm", "NPM"},
                                                          {"VPN", "vpn"}};
    for (const auto& [canonical, observed] : manual)
      r.push_back({canonical, observed, std::nullopt, 3, false});
    r.push_back({"Slack", "斯拉克", std::string("com.example.chat"), 2, false});
    const std::pair<const char*, const char*> names[] = {
        {"Zhang Shan", "张珊"}, {"Li Ming", "李明明"}, {"Wang Xiaochuan", "王小川"}, {"Grafana", "格拉法纳"}};
    for (const auto& [canonical, observed] : names) r.push_back({canonical, observed, std::nullopt, 1, true});
    return r;
  }();
  return rules;
}

// The generated pack, loaded before a benchmark's timed loop starts.
const lexicon::Lexicon* pack() { return &bench_support::full_pack(); }

void BM_ApplyLearnedCorrections(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& text = bench_support::transcript(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(corrections::apply_learned_corrections(
        lex, text, std::string_view("com.example.editor"), learned_rules()));
  count_chars(state, u::char_count(text));
}
BENCHMARK(BM_ApplyLearnedCorrections)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_DetectCandidateSuspects(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& text = bench_support::transcript(state.range(0));
  const std::vector<std::string> words = lexicon::parse_user_entries(user_config().vocabulary).terms;
  for (auto _ : state)
    benchmark::DoNotOptimize(corrections::detect_candidate_suspects(lex, text, words, learned_rules()));
  count_chars(state, u::char_count(text));
}
BENCHMARK(BM_DetectCandidateSuspects)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_DisfluencyClean(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& text = bench_support::transcript(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(disfluency::clean(lex, text));
  count_chars(state, u::char_count(text));
}
BENCHMARK(BM_DisfluencyClean)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_LexiconCorrect(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& text = bench_support::transcript(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(lexicon::correct_with_config(lex, text, user_config()));
  count_chars(state, u::char_count(text));
}
BENCHMARK(BM_LexiconCorrect)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_LexiconCorrect_NoPack(benchmark::State& state) {
  const std::string& text = bench_support::transcript(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(lexicon::correct_with_config(nullptr, text, user_config()));
  count_chars(state, u::char_count(text));
}
BENCHMARK(BM_LexiconCorrect_NoPack)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_NormalizeZhNumbers(benchmark::State& state) {
  const std::string& text = bench_support::transcript(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(numerals::normalize_zh_numbers(text));
  count_chars(state, u::char_count(text));
}
BENCHMARK(BM_NormalizeZhNumbers)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The vocabulary given to the model, the reconciliation and the gate.
const std::vector<lexicon::VocabularyTerm>& vocabulary() {
  static const std::vector<lexicon::VocabularyTerm> terms = lexicon::llm_vocab_terms(pack(), user_config());
  return terms;
}

void BM_HomophoneReconcile(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& raw = bench_support::transcript(state.range(0));
  const std::string& rewrite = bench_support::polished(state.range(0));
  size_t edits = 0;
  for (auto _ : state) {
    auto out = homophone::reconcile(lex, raw, rewrite, polish::LEVEL_DICTATION, vocabulary());
    edits = out.second.size();
    benchmark::DoNotOptimize(out.first.data());
  }
  state.counters["edits"] = static_cast<double>(edits);
  count_chars(state, u::char_count(raw));
}
BENCHMARK(BM_HomophoneReconcile)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

void BM_GateExplain(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& raw = bench_support::transcript(state.range(0));
  const std::string& rewrite = bench_support::polished(state.range(0));
  bool admitted = false;
  for (auto _ : state) {
    const polish::GateVerdict v = polish::explain(lex, polish::LEVEL_DICTATION, raw, rewrite, vocabulary());
    admitted = v.admits;
    benchmark::DoNotOptimize(v.sourced);
  }
  state.counters["admits"] = admitted ? 1 : 0;
  count_chars(state, u::char_count(raw));
}
BENCHMARK(BM_GateExplain)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The judgement of a model's reply as the polish makes it: the gate and the screens on the reply as
// written, then reconciliation and the gate's overlap tests on the reconciled text.
void BM_ReplyJudgement(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& raw = bench_support::transcript(state.range(0));
  const std::string& rewrite = bench_support::polished(state.range(0));
  bool admitted = false;
  for (auto _ : state) {
    const reply_gate::Judgement j =
        reply_gate::judge_reply(lex, polish::LEVEL_DICTATION, raw, rewrite, vocabulary());
    admitted = j.admitted;
    benchmark::DoNotOptimize(j.text.data());
  }
  state.counters["admits"] = admitted ? 1 : 0;
  count_chars(state, u::char_count(raw));
}
BENCHMARK(BM_ReplyJudgement)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The same reply judged in the order used before the reply was screened as written: reconciliation first,
// then the gate and the same screens on the reconciled text only. The floor of BM_ReplyJudgement.
void BM_ReplyJudgementReconcileFirst(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& raw = bench_support::transcript(state.range(0));
  const std::string& rewrite = bench_support::polished(state.range(0));
  bool admitted = false;
  for (auto _ : state) {
    const auto reconciled = homophone::reconcile(lex, raw, rewrite, polish::LEVEL_DICTATION, vocabulary());
    const polish::GateVerdict v =
        polish::explain(lex, polish::LEVEL_DICTATION, raw, reconciled.first, vocabulary());
    admitted = v.admits && !reply_gate::opens_with_foreign_opener(reconciled.first, raw) &&
               !translate::looks_degenerate(reconciled.first) &&
               !sanity::looks_like_refusal(reconciled.first);
    benchmark::DoNotOptimize(reconciled.first.data());
  }
  state.counters["admits"] = admitted ? 1 : 0;
  count_chars(state, u::char_count(raw));
}
BENCHMARK(BM_ReplyJudgementReconcileFirst)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The old order again, with the transcript's provenance work prepared once and shared by the reconciliation
// and the gate, as the new order shares it: the floor without the saving that sharing brings.
void BM_ReplyJudgementReconcileFirstShared(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& raw = bench_support::transcript(state.range(0));
  const std::string& rewrite = bench_support::polished(state.range(0));
  bool admitted = false;
  for (auto _ : state) {
    lexicon::ProvenanceRaw prepared(lex, raw, vocabulary());
    const auto reconciled = homophone::reconcile(prepared, rewrite, polish::LEVEL_DICTATION);
    const polish::GateVerdict v = polish::explain(prepared, polish::LEVEL_DICTATION, reconciled.first);
    admitted = v.admits && !reply_gate::opens_with_foreign_opener(reconciled.first, raw) &&
               !translate::looks_degenerate(reconciled.first) &&
               !sanity::looks_like_refusal(reconciled.first);
    benchmark::DoNotOptimize(reconciled.first.data());
  }
  state.counters["admits"] = admitted ? 1 : 0;
  count_chars(state, u::char_count(raw));
}
BENCHMARK(BM_ReplyJudgementReconcileFirstShared)
    ->Arg(100)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMicrosecond);

// Recognizer and model output tests outside the gate: artefact scrubbing, refusal and script detection.
void BM_OutputTests(benchmark::State& state) {
  const std::string& raw = bench_support::transcript(state.range(0));
  const std::string& out = bench_support::polished(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(sanity::scrub_asr_artifacts(raw));
    benchmark::DoNotOptimize(sanity::looks_like_refusal(out));
    benchmark::DoNotOptimize(script::dominant_script(out));
  }
  count_chars(state, u::char_count(raw));
}
BENCHMARK(BM_OutputTests)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

// The whole path of one dictation: artefact scrubbing, learned corrections, clean-up and rule correction of
// the transcript; then reconciliation of the model's rewrite with the cleaned transcript and the gate's
// verdict on it, with the vocabulary lists built from the glossary as the flow does once per dictation.
void BM_TextPath(benchmark::State& state) {
  const lexicon::Lexicon* lex = pack();
  const std::string& raw = bench_support::transcript(state.range(0));
  const std::string& rewrite = bench_support::polished(state.range(0));
  bool admitted = false;
  for (auto _ : state) {
    const std::vector<lexicon::VocabularyTerm> terms = lexicon::llm_vocab_terms(lex, user_config());
    const std::string scrubbed = sanity::scrub_asr_artifacts(raw);
    const std::string learned = corrections::apply_learned_corrections(
        lex, scrubbed, std::string_view("com.example.editor"), learned_rules());
    const std::string cleaned = disfluency::clean(lex, learned);
    const std::string corrected = lexicon::correct_with_config(lex, cleaned, user_config());
    benchmark::DoNotOptimize(corrected.data());
    const auto reconciled = homophone::reconcile(lex, cleaned, rewrite, polish::LEVEL_DICTATION, terms);
    const polish::GateVerdict v =
        polish::explain(lex, polish::LEVEL_DICTATION, cleaned, reconciled.first, terms);
    admitted = v.admits;
    benchmark::DoNotOptimize(sanity::looks_like_refusal(reconciled.first));
  }
  state.counters["admits"] = admitted ? 1 : 0;
  count_chars(state, u::char_count(raw));
}
BENCHMARK(BM_TextPath)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
