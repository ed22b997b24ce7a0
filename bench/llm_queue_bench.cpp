// A live translation behind local polishes that their dictations gave up on: the polishes were queued on
// the model's worker and abandoned (each caller's limit passed), and the translation that follows must not
// wait for them. BM_LlmTranslationAfterAbandonedPolishes times a translation's first token with 20
// abandoned polishes handed to the worker just before it (the first already generating when its caller
// gives up), against the same translation on an idle worker,
// alternating in every iteration, on the random-weight bench model made resident as a load would.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/engine_testing.hpp"
#include "polish/local_llm/polish.hpp"
#include "polish/local_llm/translation.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int ABANDONED = 20;

// The bench model resident in the engine's slot (one thread, as the other model benchmarks), removed again
// when the benchmark ends so that no other benchmark finds it.
class ResidentBenchModel {
 public:
  ResidentBenchModel() {
    auto model = local_llm::open_model(VOXQUILL_BENCH_LLM_MODEL);
    if (!model) {
      error_ = model.error().message();
      return;
    }
    auto context = local_llm::new_context(model->get(), local_llm::engine_context_params());
    if (!context) {
      error_ = context.error().message();
      return;
    }
    llama_set_n_threads(context->get(), 1, 1);
    auto& slot = local_llm::infer_lock();
    std::lock_guard lock(slot.mutex);
    slot.resident = local_llm::Resident{std::move(*model), std::move(*context), {}};
  }
  ~ResidentBenchModel() {
    local_llm::set_token_hook_for_tests({});
    auto& slot = local_llm::infer_lock();
    std::lock_guard lock(slot.mutex);
    slot.resident.reset();
  }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

// Seconds from handing the translation to the model's worker to its first generated token. The polishes
// (if any) are handed over first; once the first of them is generating, their callers give up on all of
// them and the translation follows.
double translation_first_token(const std::string& utterance, const std::vector<std::string>& polishes,
                               std::string& error) {
  std::atomic<bool> translating = false;
  std::atomic<bool> polish_generating = false;
  std::atomic<int64_t> first_ns = 0;
  local_llm::set_token_hook_for_tests([&](size_t) {
    if (!translating.load()) {
      polish_generating = true;
      return;
    }
    if (first_ns.load() == 0) {
      first_ns =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    }
  });
  std::vector<std::shared_ptr<local_llm::PolishProgress>> progress;
  std::vector<local_llm::PolishFuture> queued;
  for (const std::string& text : polishes) {
    progress.push_back(std::make_shared<local_llm::PolishProgress>());
    queued.push_back(local_llm::polish(text, {}, 2, "Rewrite the dictation.", progress.back()));
  }
  while (!polishes.empty() && !polish_generating.load()) std::this_thread::yield();
  for (auto& p : progress) {
    std::lock_guard lock(p->mutex);
    p->abandoned = true;
  }

  const auto start = Clock::now();
  auto translation = local_llm::model_worker().spawn_blocking([&] {
    translating = true;
    return local_llm::translate_blocking(utterance, "English", "Chinese (Simplified)");
  });
  auto result = translation.wait();
  local_llm::set_token_hook_for_tests({});
  for (auto& q : queued) q.wait();
  // The random model's reply runs to the translation's generation limit: only its first token counts.
  if (!result) {
    error = "the translation was dropped";
    return 0;
  }
  if (first_ns.load() == 0) {
    error = "the translation generated no token";
    return 0;
  }
  const auto started = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
  return static_cast<double>(first_ns.load() - started) / 1e9;
}

void BM_LlmTranslationAfterAbandonedPolishes(benchmark::State& state) {
  ResidentBenchModel resident;
  if (!resident.error().empty()) {
    state.SkipWithError(resident.error().c_str());
    return;
  }
  // Sentence blocks of the transcripts as the dictations' texts; short Chinese utterances to translate.
  std::vector<std::string> polishes;
  for (int i = 0; i < ABANDONED; ++i) {
    polishes.push_back(bench_support::transcript(i % 2 == 0 ? 100 : 500));
  }
  const std::vector<std::string> utterances{"我们下午三点开会。", "新版本下周发布。", "数据库迁移放到周五。",
                                            "明天上午给客户演示。"};
  std::string error;
  // Warm both paths once: the first calls save the shared prefixes.
  for (int i = 0; i < 3 && error.empty(); ++i) translation_first_token(utterances[0], {}, error);
  double idle_s = 0;
  double behind_s = 0;
  size_t next = 0;
  bool idle_first = false;
  for (auto _ : state) {
    const std::string& u = utterances[next++ % utterances.size()];
    double idle = 0;
    double behind = 0;
    for (int pass = 0; pass < 2 && error.empty(); ++pass) {
      const bool run_idle = (pass == 0) == idle_first;
      (run_idle ? idle : behind) =
          translation_first_token(u, run_idle ? std::vector<std::string>{} : polishes, error);
    }
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    idle_first = !idle_first;
    state.SetIterationTime(idle + behind);
    idle_s += idle;
    behind_s += behind;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["idle_ms"] = 1000 * idle_s / n;
  state.counters["behind_ms"] = 1000 * behind_s / n;
  state.counters["behind_over_idle"] = behind_s / idle_s;
}
BENCHMARK(BM_LlmTranslationAfterAbandonedPolishes)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(5.0);

}  // namespace
