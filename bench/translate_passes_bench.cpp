// The re-decoding passes of live translation.
//
// `BM_ConfirmPass_10s`: one confirm pass over 10 s of 48 kHz capture that confirms a sentence, with an
// instant scripted decoder, an instant polish and an instant translation, the tasks and the gate running on
// the calling thread (the polish still goes through the blocking pool under its limit). Its floor,
// `BM_ConfirmPass_10s_BareFloor`, is what the pass cannot do without: the copy of the buffer, the
// conversion to 16 kHz and the text-core calls on the decode. Target: at most 1.2 times the floor.
//
// `BM_DecodeGateHandOver`: from the release of the permit to the next waiter's pass running on the blocking
// pool. Target: under 50 µs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"
#include "polish/agent/rules_polish.hpp"
#include "translation/translate/decode_gate.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/emit_testing.hpp"
#include "translation/translate/passes.hpp"
#include "translation/translate/store.hpp"
#include "voxquill/commit.hpp"
#include "voxquill/interp.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/stability.hpp"

namespace {

constexpr uint32_t CAPTURE_RATE = 48000;
const std::string DECODE =
    "那我们下周把发布的时间再确认一下。然后测试那边先跑一遍回归，有问题的话周五之前告诉我。我们再看要不要推"
    "迟";
const std::string PREV = "上一段说到发布计划";

std::shared_ptr<audio::SampleBuffer> ten_seconds() {
  static auto buffer = [] {
    auto b = std::make_shared<audio::SampleBuffer>();
    b->data.resize(10 * CAPTURE_RATE);
    for (size_t i = 0; i < b->data.size(); ++i)
      b->data[i] = static_cast<float>((i * 7919) % 2000) / 4000.0f - 0.25f;
    return b;
  }();
  return buffer;
}

translate::PassEnv instant_env(std::shared_ptr<translate::DecodeGate> gate) {
  translate::PassEnv env;
  env.clock = &runtime::real_clock();
  env.pool = &runtime::blocking_pool();
  env.spawn = [](std::function<void()> job) { job(); };
  env.gate = gate.get();
  env.decode = [](settings::SttProvider, std::vector<int16_t>) -> vq::Result<std::string> { return DECODE; };
  env.polish = [](std::string_view text) {
    agent::RewriteResult r;
    r.text = std::string(text);
    return r;
  };
  env.translation.translate_text = [](std::string_view text,
                                      std::string_view) -> vq::Result<translate::Translated> {
    return translate::Translated{std::string(text), "bench"};
  };
  env.translation.translate_text_streaming = [](std::string_view text, std::string_view,
                                                translate::OnPartial) -> vq::Result<translate::Translated> {
    return translate::Translated{std::string(text), "bench"};
  };
  env.skip_same_language = [] { return false; };
  env.dbg = [](std::string_view) {};
  return env;
}

void quiet_emission() {
  translate::EmitEnv emit;
  emit.dbg = [](std::string_view) {};
  translate::install_emit_env_for_tests(std::move(emit));
}

void BM_ConfirmPass_10s(benchmark::State& state) {
  quiet_emission();
  auto gate = translate::DecodeGate::make([](std::function<void()> job) { job(); });
  const translate::PassEnv env = instant_env(gate);
  auto segment = std::make_shared<std::atomic<uint64_t>>(translate::next_seg());
  const std::string last = rules_polish::normalize_spoken_digits(DECODE);
  for (auto _ : state) {
    state.PauseTiming();
    translate::ConfirmCtx::Params p;
    p.samples = ten_seconds();
    p.sample_rate = CAPTURE_RATE;
    p.language_pair = "zh-en";
    p.prev_text = PREV;
    p.current_segment = segment;
    auto ctx = translate::ConfirmCtx::create(std::move(p), runtime::real_clock().now());
    ctx->last_decode.set(interp::tidy_display(stability::strip_prev_overlap(PREV, lexicon::correct(last))));
    ctx->live_cores = 50;
    ctx->confirm_running = true;
    state.ResumeTiming();
    translate::trigger_confirm(nullptr, ctx, env);
    if (ctx->confirmed_source.get().empty()) state.SkipWithError("nothing confirmed");
  }
}
BENCHMARK(BM_ConfirmPass_10s)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ConfirmPass_10s_BareFloor(benchmark::State& state) {
  std::string last = interp::tidy_display(
      stability::strip_prev_overlap(PREV, lexicon::correct(rules_polish::normalize_spoken_digits(DECODE))));
  for (auto _ : state) {
    std::vector<float> copy;
    {
      auto buffer = ten_seconds();
      std::lock_guard lock(buffer->mutex);
      copy = buffer->data;
    }
    auto pcm = audio::resample_to_16k_and_pcm16(std::move(copy), CAPTURE_RATE);
    benchmark::DoNotOptimize(pcm);
    const std::string t = interp::tidy_display(
        stability::strip_prev_overlap(PREV, lexicon::correct(rules_polish::normalize_spoken_digits(DECODE))));
    const std::string agreed = commit::try_advance(last, "", t).value_or("");
    const std::string white = interp::strip_locked_prefix(agreed, 0).value_or("");
    const std::string s = interp::complete_sentence_prefix(white);
    const std::string row = interp::join_rows("", s);
    const std::string translated = interp::join_rows("", s);
    if (row.empty()) state.SkipWithError("nothing confirmed");
    benchmark::DoNotOptimize(translated);
  }
}
BENCHMARK(BM_ConfirmPass_10s_BareFloor)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_DecodeGateHandOver(benchmark::State& state) {
  auto gate = translate::DecodeGate::make(
      [](std::function<void()> job) { (void)runtime::spawn_blocking(std::move(job)); });
  runtime::Clock& clock = runtime::real_clock();
  for (auto _ : state) {
    std::atomic<bool> holding{false};
    auto first = std::make_shared<translate::GatePermit>();
    gate->acquire([&, first](translate::GatePermit p) {
      *first = std::move(p);
      holding.store(true);
    });
    while (!holding.load()) {
    }
    std::atomic<int64_t> ran_at{0};
    gate->acquire([&](translate::GatePermit) { ran_at.store(clock.now().time_since_epoch().count()); });
    const auto released = clock.now();
    first->release();
    while (ran_at.load() == 0) {
    }
    const auto elapsed = runtime::TimePoint(runtime::Duration(ran_at.load())) - released;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
  }
}
BENCHMARK(BM_DecodeGateHandOver)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
