// The local text model over real llama.cpp with the random-weight bench model of tools/tiny-models/llm
// (n_embd 256, 4 layers, F16, a 32,000-token vocabulary), where decoding outweighs tokenizing:
// - BM_LlmFirstToken: time to the first sampled token of a local polish prompt (the dictation system text
//   with a 100-term vocabulary hint, one sentence block of a transcript), warm (the saved prefix restored,
//   as from the 4th call on) against cold (the prefix cache cleared). Both run in every iteration, in
//   alternating order, so the ratio comes from one run on the same machine load.
// - BM_LlmTranslationFirstToken: the same for consecutive translations of short utterances into one
//   language (system text and example turn restored from the 4th call on) against a cold call.
// - BM_LlmGenerateLoop: tokens per second of our generation loop (`local_llm::generate`) against a bare loop
//   written the way llama.cpp's examples/simple generates (one-token batches from llama_batch_get_one, the
//   same sampler chain), on the same context after the same prompt, again alternating.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/polish.hpp"
#include "polish/local_llm/translation.hpp"
#include "voxquill/lexicon.hpp"

namespace {

using local_llm::Batch;
using local_llm::Token;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct BenchModel {
  local_llm::ModelPtr model;
  local_llm::ContextPtr context;
  std::string error;
};

// The bench model and one context with the engine's parameters, loaded once per process.
BenchModel& bench_model() {
  static BenchModel* loaded = [] {
    auto* m = new BenchModel();
    const std::string path = std::string(VOXQUILL_BENCH_LLM_MODEL);
    auto model = local_llm::open_model(path);
    if (!model) {
      m->error = model.error().message();
      return m;
    }
    auto context = local_llm::new_context(model->get(), local_llm::engine_context_params());
    if (!context) {
      m->error = context.error().message();
      return m;
    }
    // One thread: both sides of every comparison share the context, and on a machine shared with other
    // builds several spinning threads per decode make the figures scatter far more than they differ.
    llama_set_n_threads(context->get(), 1, 1);
    m->model = std::move(*model);
    m->context = std::move(*context);
    return m;
  }();
  return *loaded;
}

bool ready(benchmark::State& state) {
  if (bench_model().error.empty()) return true;
  state.SkipWithError(bench_model().error.c_str());
  return false;
}

// ---- time to first token ------------------------------------------------------------------------------

// The system text of a local dictation polish: the dictation instructions with the vocabulary hint of 100
// terms, as `polish_with_engine` builds it.
const std::string& dictation_system() {
  static const std::string text = [] {
    lexicon::LexiconUserConfig config;
    config.vocabulary = bench_support::fixture("vocabulary-100.txt");
    return lexicon::vocab_hint(nullptr, config, bench_support::fixture("local-dictation-system.txt"));
  }();
  return text;
}

// Sentence blocks of the 2,000-character transcript: one utterance per call.
const std::vector<std::string>& utterances() {
  static const std::vector<std::string> blocks = [] {
    std::vector<std::string> out;
    for (std::string_view b : local_llm::polish_sentence_chunks(bench_support::transcript(2000))) {
      out.emplace_back(b);
    }
    return out;
  }();
  return blocks;
}

struct FirstToken {
  double seconds = 0;
  size_t prompt_tokens = 0;
  size_t reused = 0;
};

// The messages of one call for an utterance.
using MessagesFor = vq::Result<std::vector<local_llm::ChatMessage>> (*)(std::string_view utterance);

vq::Result<std::vector<local_llm::ChatMessage>> polish_messages(std::string_view utterance) {
  return std::vector<local_llm::ChatMessage>{{"system", dictation_system()},
                                             {"user", std::string(utterance)}};
}

vq::Result<std::vector<local_llm::ChatMessage>> to_english_messages(std::string_view utterance) {
  return local_llm::translation_messages(utterance, "English");
}

// Build the messages, render, tokenize, prefill and sample the first token, as a call does before its
// first token.
vq::Result<FirstToken> first_token(MessagesFor messages_for, local_llm::PrefixCache& cache, Batch& batch,
                                   std::string_view utterance) {
  llama_model* model = bench_model().model.get();
  llama_context* context = bench_model().context.get();
  const auto start = Clock::now();
  VQ_TRY(messages, messages_for(utterance));
  VQ_TRY(rendered, local_llm::render_prompt(model, messages));
  VQ_TRY(tokens, local_llm::tokenize(model, rendered));
  VQ_TRY(reused, local_llm::prefill(context, cache, batch, tokens));
  local_llm::SamplerPtr sampler = local_llm::make_sampler(model);
  benchmark::DoNotOptimize(llama_sampler_sample(sampler.get(), context, -1));
  return FirstToken{seconds_since(start), tokens.size(), reused};
}

// Cold (cache cleared) against warm (the 4th and later calls with one shared prefix), alternating.
void first_token_warm_vs_cold(benchmark::State& state, MessagesFor messages_for,
                              const std::vector<std::string>& texts) {
  if (!ready(state)) return;
  Batch batch(static_cast<int32_t>(local_llm::POLISH_GENERATION_BUDGET));
  size_t next = 0;
  // Three calls with the same system text: the third saves the shared prefix, the fourth restores it.
  local_llm::PrefixCache warm;
  for (int i = 0; i < 3; ++i) {
    if (auto r = first_token(messages_for, warm, batch, texts[next++ % texts.size()]); !r) {
      state.SkipWithError(r.error().message().c_str());
      return;
    }
  }
  double cold_s = 0;
  double warm_s = 0;
  size_t prompt_tokens = 0;
  size_t reused = 0;
  bool warm_first = false;
  for (auto _ : state) {
    const std::string& text = texts[next++ % texts.size()];
    FirstToken w;
    FirstToken c;
    for (int pass = 0; pass < 2; ++pass) {
      const bool run_warm = (pass == 0) == warm_first;
      local_llm::PrefixCache cleared;
      auto r = first_token(messages_for, run_warm ? warm : cleared, batch, text);
      if (!r) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      (run_warm ? w : c) = *r;
    }
    warm_first = !warm_first;
    if (w.reused == 0 || c.reused != 0) {
      state.SkipWithError("the warm call did not restore the prefix, or the cold one did");
      return;
    }
    state.SetIterationTime(w.seconds + c.seconds);
    cold_s += c.seconds;
    warm_s += w.seconds;
    prompt_tokens += c.prompt_tokens;
    reused += w.reused;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cold_ms"] = 1000 * cold_s / n;
  state.counters["warm_ms"] = 1000 * warm_s / n;
  state.counters["warm_over_cold"] = warm_s / cold_s;
  state.counters["prompt_tok"] = static_cast<double>(prompt_tokens) / n;
  state.counters["reused_tok"] = static_cast<double>(reused) / n;
}
void BM_LlmFirstToken(benchmark::State& state) {
  first_token_warm_vs_cold(state, polish_messages, utterances());
}
BENCHMARK(BM_LlmFirstToken)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

// Short utterances of a live translation session, translated into one language one after the other.
const std::vector<std::string>& short_utterances() {
  static const std::vector<std::string> texts{
      "我们下午三点开会。", "新版本下周发布。",   "延迟要降到五百毫秒以内。", "数据库迁移放到周五。",
      "小王负责测试用例。", "预算还需要再看看。", "热词列表已经更新了。",     "明天上午给客户演示。",
  };
  return texts;
}

void BM_LlmTranslationFirstToken(benchmark::State& state) {
  first_token_warm_vs_cold(state, to_english_messages, short_utterances());
}
BENCHMARK(BM_LlmTranslationFirstToken)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

// ---- generation loop ----------------------------------------------------------------------------------

constexpr size_t GENERATED = 128;

// The generation of llama.cpp's examples/simple on our context: sample with the chain (which accepts the
// token itself), stop at end of generation, turn the token into its piece, decode it as a batch of one.
size_t bare_loop(llama_context* context, llama_sampler* sampler, size_t n_predict, std::string& out) {
  const llama_vocab* vocab = llama_model_get_vocab(llama_get_model(context));
  size_t n_decode = 0;
  while (n_decode < n_predict) {
    llama_token token = llama_sampler_sample(sampler, context, -1);
    if (llama_vocab_is_eog(vocab, token)) break;
    char buf[128];
    const int n = llama_token_to_piece(vocab, token, buf, sizeof(buf), 0, false);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    llama_batch batch = llama_batch_get_one(&token, 1);
    if (llama_decode(context, batch) != 0) return 0;
    ++n_decode;
  }
  return n_decode;
}

// Clears sequence 0 and decodes the prompt, logits for its last token.
bool decode_prompt(Batch& batch, const std::vector<Token>& prompt) {
  llama_context* context = bench_model().context.get();
  if (!llama_memory_seq_rm(llama_get_memory(context), 0, -1, -1)) return false;
  return local_llm::decode_range(context, batch, prompt, 0, prompt.size(), true).has_value();
}

void BM_LlmGenerateLoop(benchmark::State& state) {
  if (!ready(state)) return;
  llama_model* model = bench_model().model.get();
  llama_context* context = bench_model().context.get();
  Batch batch(static_cast<int32_t>(local_llm::POLISH_GENERATION_BUDGET));
  auto rendered =
      local_llm::render_prompt(model, {{"system", "Rewrite the passage."}, {"user", utterances().front()}});
  if (!rendered) {
    state.SkipWithError(rendered.error().message().c_str());
    return;
  }
  auto prompt = local_llm::tokenize(model, *rendered);
  if (!prompt) {
    state.SkipWithError(prompt.error().message().c_str());
    return;
  }
  double ours_s = 0;
  double bare_s = 0;
  size_t ours_tokens = 0;
  size_t bare_tokens = 0;
  bool ours_first = false;
  for (auto _ : state) {
    double ours_pass = 0;
    double bare_pass = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const bool run_ours = (pass == 0) == ours_first;
      if (!decode_prompt(batch, *prompt)) {
        state.SkipWithError("decode prompt");
        return;
      }
      if (run_ours) {
        const auto start = Clock::now();
        auto gen = local_llm::generate(context, batch, prompt->size(), GENERATED);
        ours_pass = seconds_since(start);
        if (!gen) {
          state.SkipWithError(gen.error().message().c_str());
          return;
        }
        ours_tokens += gen->tokens;
        benchmark::DoNotOptimize(gen->text);
      } else {
        local_llm::SamplerPtr sampler = local_llm::make_sampler(model);
        std::string text;
        const auto start = Clock::now();
        const size_t n = bare_loop(context, sampler.get(), GENERATED, text);
        bare_pass = seconds_since(start);
        bare_tokens += n;
        benchmark::DoNotOptimize(text);
      }
    }
    ours_first = !ours_first;
    state.SetIterationTime(ours_pass + bare_pass);
    ours_s += ours_pass;
    bare_s += bare_pass;
  }
  if (ours_tokens != bare_tokens) {
    state.SkipWithError("the two loops generated different numbers of tokens");
    return;
  }
  const double ours_rate = static_cast<double>(ours_tokens) / ours_s;
  const double bare_rate = static_cast<double>(bare_tokens) / bare_s;
  state.counters["tokens"] = static_cast<double>(ours_tokens) / static_cast<double>(state.iterations());
  state.counters["ours_tok_s"] = ours_rate;
  state.counters["simple_tok_s"] = bare_rate;
  state.counters["ours_over_simple"] = ours_rate / bare_rate;
}
BENCHMARK(BM_LlmGenerateLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
