// The final stage's own cost: `finish_dictation` of the running system (the simulated desktop installed as
// the platform, the real clock, an instant transcriber, the raw rewrite level) against the same calls made
// one after another (transcription, rewrite, suspects, history, paste). Both report their time with the time
// spent asleep inside the paste taken out (its 20 ms settle and 300 ms confirmation window), measured by the
// clock the desktop waits on, so what remains is the work of the calls and of the stage around them.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <stop_token>
#include <thread>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_flow/frozen_segments.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "flow_world.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"

namespace {

namespace dp = dictation_pipeline;
using runtime::Duration;
using runtime::TimePoint;

// The real clock, adding up the time its callers spend in sleeps.
class SleepMeteringClock final : public runtime::Clock {
 public:
  TimePoint now() const override { return runtime::SteadyClock::now(); }
  runtime::SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  bool sleep_until(TimePoint deadline, std::stop_token stop) override {
    const TimePoint t0 = now();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const bool slept = !cv.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
    slept_ns_.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(now() - t0).count());
    return slept;
  }
  Duration take_slept() { return std::chrono::nanoseconds(slept_ns_.exchange(0)); }

 protected:
  void wait_step(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }

 private:
  std::atomic<int64_t> slept_ns_{0};
};

constexpr std::int32_t EDITOR = 101;
constexpr const char* TEXT = "Please send the quarterly report to the whole team before noon tomorrow.";

struct StageWorld {
  SleepMeteringClock clock;
  runtime::SerialQueue timers{"bench-flow-timers", clock};
  runtime::BlockingPool pool{2, clock};
  platform::SimPlatform* sim = nullptr;
  state::SharedRuntimeState state = state::make_runtime_state();
  int field = 0;

  StageWorld() {
    settings::with_settings_mut(
        [](settings::UserSettings& s) { s.output.rewrite_level = settings::RewriteLevel::Raw; });
    auto p = platform::make_sim_platform();
    sim = p.get();
    platform::reset_current_for_tests();
    platform::install(std::move(p));
    field = testing_support::add_editor(sim->sim_desktop(), EDITOR);
    dp::install_flow_env_for_tests(
        {&clock, &timers, [](std::string_view) {},
         [](std::function<void()> body) { std::thread(std::move(body)).detach(); }});
    state->lock()->session = 1;
  }
  ~StageWorld() {
    dp::reset_flow_env_for_tests();
    platform::reset_current_for_tests();
    settings::reset_user_settings_for_tests();
  }

  void empty_field() {
    sim->sim_desktop().change_node(field, [](platform::SimDesktop::Node& n) {
      n.value = "";
      n.selection = platform::AxRange{0, 0};
    });
  }
  dp::HandOver handover() {
    dp::HandOver h;
    h.samples.assign(32000, 0);  // 2 s
    h.state = state;
    h.session = 1;
    h.start_bundle_id = "com.example.editor";  // recorded in the same application it lands in
    h.processing_start = clock.now();
    return h;
  }
  // The running system's stage for `h`, with a transcriber that answers at once.
  dp::FinalStageEnv env(const dp::HandOver& h) {
    dp::FinalStageEnv e = dp::FinalStageEnv::process(h);
    e.transcribe = [this](std::vector<int16_t>, bool, std::stop_token) {
      return pool.spawn_blocking([]() -> vq::Result<std::string> { return std::string(TEXT); });
    };
    return e;
  }
  void check_pasted(benchmark::State& st) {
    if (sim->sim_desktop().node(field).value.value_or("").empty()) st.SkipWithError("nothing was pasted");
  }
};

// Times `body` over a fresh hand-over of the stage, less the time asleep, once per iteration.
void run_stage(benchmark::State& st,
               const std::function<void(dp::HandOver& h, const dp::FinalStageEnv& env)>& body) {
  StageWorld w;
  for (auto _ : st) {
    w.empty_field();
    dp::HandOver h = w.handover();
    const dp::FinalStageEnv env = w.env(h);
    (void)w.clock.take_slept();
    const auto t0 = runtime::SteadyClock::now();
    body(h, env);
    const Duration busy = runtime::SteadyClock::now() - t0 - w.clock.take_slept();
    st.SetIterationTime(std::chrono::duration<double>(busy).count());
    w.check_pasted(st);
  }
}

void BM_FinalStageFinishDictation(benchmark::State& st) {
  run_stage(st, [](dp::HandOver& h, const dp::FinalStageEnv& env) {
    benchmark::DoNotOptimize(dp::finish_dictation(h, env));
  });
}
BENCHMARK(BM_FinalStageFinishDictation)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);

void BM_FinalStageSameCallsInARow(benchmark::State& st) {
  run_stage(st, [](dp::HandOver& h, const dp::FinalStageEnv& env) {
    auto done = env.transcribe(h.samples, true, {}).wait();
    const std::string transcript = done && *done ? **done : std::string();
    const std::optional<std::string> landing = env.landing_bundle_id();
    dp::SegmentResult piece = env.rewrite(transcript, landing);
    benchmark::DoNotOptimize(env.suspects(piece.text, piece.learned_rules));
    env.record_activity(piece.text, piece.text, env.frontmost_app());
    dp::PasteRequest request;
    request.text = piece.text;
    request.restore_clipboard = !env.auto_copy;
    request.guard = dp::session_guard(h.state, h.session);
    request.on_pasted = [](const dp::ConfirmedPaste&) {};
    benchmark::DoNotOptimize(env.paste(request));
  });
}
BENCHMARK(BM_FinalStageSameCallsInARow)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);

// Key-up to the paste with the segment rewriter still busy: one run under way in a rewrite that does not
// return until the stage is done, and 32 more queued (33 pending runs), against no rewriter at all. The
// key-up flag is set as the session sets it before the hand-over; the time is the stage's, less its sleeps.
void BM_FinalStageKeyUpWithPendingRewrites(benchmark::State& st) {
  const int pending = static_cast<int>(st.range(0));
  StageWorld w;
  for (auto _ : st) {
    w.empty_field();
    dp::HandOver h = w.handover();
    const dp::FinalStageEnv env = w.env(h);
    std::optional<dp::StartedRewriter> rewriter;
    auto release = std::make_shared<std::promise<void>>();
    auto key_up = std::make_shared<std::atomic<bool>>(false);
    if (pending > 0) {
      auto [sender, receiver] = dp::frozen_channel(w.clock);
      auto started = std::make_shared<std::promise<void>>();
      auto started_f = started->get_future();
      dp::SegmentRewrite slow = [release_f = release->get_future().share(), started](
                                    std::string_view text, const std::optional<std::string>&) {
        started->set_value();
        release_f.wait();
        dp::SegmentResult r;
        r.raw = r.cleaned = r.text = std::string(text);
        return r;
      };
      rewriter = dp::segment_rewriter(std::move(receiver), h.start_bundle_id, slow, w.pool, key_up);
      h.segment_results = rewriter->results;
      const auto piece = [](int i) {
        return dp::FrozenSegment{static_cast<uint64_t>(i), "Segment " + std::to_string(i) + " is done."};
      };
      // The first run under way, then the rest queued behind it (the channel holds 32).
      (void)sender.offer(piece(0));
      started_f.wait();
      for (int i = 1; i < pending; ++i) {
        if (sender.offer(piece(i)) != runtime::SendStatus::Sent) st.SkipWithError("a piece was not queued");
      }
    }
    key_up->store(true);
    (void)w.clock.take_slept();
    const auto t0 = runtime::SteadyClock::now();
    benchmark::DoNotOptimize(dp::finish_dictation(h, env));
    const Duration busy = runtime::SteadyClock::now() - t0 - w.clock.take_slept();
    st.SetIterationTime(std::chrono::duration<double>(busy).count());
    w.check_pasted(st);
    release->set_value();
    if (rewriter) rewriter->task.wait();
  }
}
BENCHMARK(BM_FinalStageKeyUpWithPendingRewrites)
    ->Arg(0)
    ->Arg(33)
    ->UseManualTime()
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);

}  // namespace
