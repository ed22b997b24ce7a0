// The key-down path of dictation control, measured within one run:
// - BM_DictationPrewarmVsBare: `prewarm_input_recording` (the hot-key thread waits for it) against the bare
//   work it must do: one settings read, one model-state lookup and one thread start. Each iteration times
//   both, in turn; the counters give the means, their ratio and the call's p99. "warm" holds a model prewarm
//   in flight (the call then starts one thread, as the bare work does); "cold" lets the call start the model
//   prewarm thread as well, against a floor of two thread starts.
// - BM_DictationGoToListening: on the real clock, from `PREWARM_GO` being set at a random moment of the
//   warm start's 10 ms poll to the `voxquill://status` event "listening"; p99 against the poll.
// The warm start opens the simulated microphone, so no sound server is needed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/app/events.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_control/control_testing.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "hand_fed_mic.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/sim/sim_audio.hpp"
#include "polish/preset/preset.hpp"
#include "speech/local_stt/registry.hpp"

namespace dp = dictation_pipeline;
using Clock = std::chrono::steady_clock;

namespace {

// The status events, each with the moment it was sent.
class StatusClock final : public app::EventEmitter {
 public:
  vq::Result<void> emit_all(std::string_view event, const vq::json::Value& payload) override {
    if (event != state::STATUS_EVENT || payload != vq::json::Value("listening")) return {};
    std::lock_guard lock(mu_);
    at_ = Clock::now();
    seen_ = true;
    cv_.notify_all();
    return {};
  }
  void arm() {
    std::lock_guard lock(mu_);
    seen_ = false;
  }
  std::optional<Clock::time_point> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return seen_; })) return std::nullopt;
    return at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point at_;
  bool seen_ = false;
};

// The flow's threads, counted so an iteration can wait until the previous one's have ended.
struct Threads {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  void spawn(std::function<void()> body) {
    {
      std::lock_guard lock(mu);
      ++running;
    }
    std::thread([this, body = std::move(body)] {
      body();
      std::lock_guard lock(mu);
      --running;
      cv.notify_all();
    }).detach();
  }
  void wait_idle() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running == 0; });
  }
};

struct World {
  runtime::SerialQueue timers{"bench-control-timers", runtime::real_clock()};
  std::shared_ptr<StatusClock> status = std::make_shared<StatusClock>();
  app::AppHandle handle{std::nullopt, std::nullopt, status};
  state::SharedRuntimeState state = state::make_runtime_state();
  platform::SimAudioInput mic;
  platform::SimInputVolume volume;
  audio::AudioEnv audio_env;
  Threads threads;

  World() {
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.general.onboarded = true;
      s.output.restore_focus = false;
      // A local engine, so the call looks its model state up.
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = settings::SttProvider::SenseVoice;
    });
    local_stt::set_state(local_stt::Engine::Sensevoice, model_state::ModelState::downloaded());
    mic.plug("Bench Mic");
    audio_env = testing_support::mic_env(runtime::real_clock(), mic, volume);
    dp::install_flow_env_for_tests({&runtime::real_clock(), &timers, [](std::string_view) {},
                                    [this](std::function<void()> body) { threads.spawn(std::move(body)); }});
    dp::ControlRoles r;
    r.open_microphone = [this](const audio::StopFlag& stop) {
      return audio::ContinuousRecorder::create(audio_env, stop);
    };
    r.play_cue = [](std::string_view) {};
    r.prewarm_models = [](const app::AppHandle*) {};
    dp::install_control_roles(std::move(r));
    // The session ends the dictation at once.
    dp::install_recording_session([](const app::AppHandle*, const state::SharedRuntimeState& st, uint64_t id,
                                     audio::ContinuousRecorder, std::optional<input_target::InputTarget>) {
      auto guard = st->lock();
      if (guard->session == id) guard->status = state::ListeningStatus::Idle;
    });
  }
  ~World() {
    dp::install_recording_session({});
    dp::reset_control_roles_for_tests();
    dp::reset_flow_env_for_tests();
    local_stt::set_state(local_stt::Engine::Sensevoice, model_state::ModelState::not_installed());
    settings::reset_user_settings_for_tests();
  }

  // Ends a waiting warm start started on the process's own detached threads: it has begun once it paused
  // live translation and ends by lifting that pause; the model prewarm thread clears IN_FLIGHT.
  static void settle_detached() {
    while (!translate::PAUSED_BY_DICTATION.load()) std::this_thread::yield();
    dp::PREWARM_CANCEL.store(true);
    while (translate::PAUSED_BY_DICTATION.load() || dp::models_prewarm::IN_FLIGHT.load())
      std::this_thread::yield();
    dp::PREWARM_CANCEL.store(false);
  }

  // Ends a waiting warm start and waits for every thread of the flow to end.
  void settle() {
    dp::PREWARM_CANCEL.store(true);
    threads.wait_idle();
    dp::PREWARM_CANCEL.store(false);
    dp::PREWARM_GO.store(false);
    translate::PAUSED_BY_DICTATION.store(false);
  }
};

// What the key-down call must do at the least: the settings, the model state, a thread.
std::atomic<int> g_bare_running{0};

bool bare_work() {
  struct Read {
    bool allowed;
    settings::SttProvider provider;
    bool restore;
  };
  const Read r = settings::with_settings([](const settings::UserSettings& s) {
    return Read{s.general.onboarded, preset::dictation_stt(s), s.output.restore_focus};
  });
  const auto engine = preset::engine_of(r.provider);
  const auto kind = engine ? local_stt::status(*engine).kind : model_state::ModelState::Kind::Ready;
  g_bare_running.fetch_add(1);
  std::thread([restore = r.restore] {
    benchmark::DoNotOptimize(restore);
    g_bare_running.fetch_sub(1);
  }).detach();
  return r.allowed && kind != model_state::ModelState::Kind::NotInstalled;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// Each iteration times the call, then (after its threads have ended) the bare work, so both see the same
// machine.
void BM_DictationPrewarmVsBare(benchmark::State& state, bool model_prewarm_in_flight) {
  World w;
  // The process's own thread starter (detached threads), as at run time; their ends show in the flags.
  dp::reset_flow_env_for_tests();
  std::vector<double> call_us, bare_us;
  for (auto _ : state) {
    dp::models_prewarm::IN_FLIGHT.store(model_prewarm_in_flight);
    std::this_thread::sleep_for(std::chrono::microseconds(200));  // both sides start from a quiet moment
    const auto t0 = Clock::now();
    const bool started = dp::control::prewarm_input_recording(&w.handle, w.state, 0);
    const auto t1 = Clock::now();
    if (!started) {
      state.SkipWithError("the key-down was refused");
      break;
    }
    if (model_prewarm_in_flight) dp::models_prewarm::IN_FLIGHT.store(false);  // held by this loop
    w.settle_detached();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const auto b0 = Clock::now();
    bool ok = bare_work();
    if (!model_prewarm_in_flight) ok = bare_work() && ok;
    const auto b1 = Clock::now();
    benchmark::DoNotOptimize(ok);
    while (g_bare_running.load() > 0) std::this_thread::yield();
    call_us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    bare_us.push_back(std::chrono::duration<double, std::micro>(b1 - b0).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  dp::models_prewarm::IN_FLIGHT.store(false);
  double call = 0, bare = 0;
  for (double v : call_us) call += v;
  for (double v : bare_us) bare += v;
  const double n = static_cast<double>(std::max<size_t>(1, call_us.size()));
  state.counters["call_us"] = call / n;
  state.counters["bare_us"] = bare / n;
  state.counters["ratio"] = bare > 0 ? call / bare : 0;
  state.counters["call_p50_us"] = percentile(call_us, 0.50);
  state.counters["bare_p50_us"] = percentile(bare_us, 0.50);
  state.counters["p50_ratio"] =
      percentile(bare_us, 0.5) > 0 ? percentile(call_us, 0.5) / percentile(bare_us, 0.5) : 0;
  state.counters["call_p99_us"] = percentile(call_us, 0.99);
  state.counters["bare_p99_us"] = percentile(bare_us, 0.99);
}
BENCHMARK_CAPTURE(BM_DictationPrewarmVsBare, warm, true)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DictationPrewarmVsBare, cold, false)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

void BM_DictationGoToListening(benchmark::State& state) {
  World w;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> offset_us(0, 10000);
  std::vector<double> latency_ms;
  for (auto _ : state) {
    dp::models_prewarm::IN_FLIGHT.store(true);
    w.status->arm();
    if (!dp::control::prewarm_input_recording(&w.handle, w.state, 0)) {
      state.SkipWithError("the key-down was refused");
      break;
    }
    // Into the poll (the microphone opens first), then a random moment within one poll period.
    std::this_thread::sleep_for(std::chrono::milliseconds(30) + std::chrono::microseconds(offset_us(rng)));
    const auto go = Clock::now();
    dp::PREWARM_GO.store(true);
    const auto at = w.status->wait(std::chrono::milliseconds(2000));
    if (!at) {
      state.SkipWithError("no listening status within 2 s");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(*at - go).count();
    latency_ms.push_back(ms);
    state.SetIterationTime(ms / 1000.0);
    w.settle();
  }
  dp::models_prewarm::IN_FLIGHT.store(false);
  const double poll_ms = std::chrono::duration<double, std::milli>(dp::PREWARM_POLL).count();
  state.counters["p50_ms"] = percentile(latency_ms, 0.50);
  state.counters["p99_ms"] = percentile(latency_ms, 0.99);
  state.counters["p99_vs_poll"] = percentile(latency_ms, 0.99) / poll_ms;
}
BENCHMARK(BM_DictationGoToListening)->UseManualTime()->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
