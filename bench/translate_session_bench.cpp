// Starting a live-translation session: `toggle_now` (the work the key's toggle hands to its thread) on the
// simulated keychain, from the call until "active" has been sent, against its bare work: the three settings
// reads, the keychain read, the record put in place and the thread starts (the role loader, the session
// thread, the downloads task), nothing else. Each start is followed by an untimed stop; the session loop
// waits until its run is stopped.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/app/events.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/settings/settings_access.hpp"
#include "platform/sim/sim_secret_store.hpp"
#include "polish/preset/preset.hpp"
#include "translation/translate/engine_labels.hpp"
#include "translation/translate/session.hpp"
#include "translation/translate/session_testing.hpp"
#include "translation/translate/store.hpp"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;

size_t g_finished = 0;  // thread bodies of the sessions that have returned

void wake_loops() {
  std::lock_guard lock(g_mu);
  g_cv.notify_all();
}

// Waits until `n` session threads have returned, so that the next start is measured alone.
void wait_finished(size_t n) {
  std::unique_lock lock(g_mu);
  g_cv.wait(lock, [&] { return g_finished >= n; });
}

// Keeps the status payloads it is sent.
class StatusEmitter final : public app::EventEmitter {
 public:
  vq::Result<void> emit_all(std::string_view event, const vq::json::Value& payload) override {
    std::lock_guard lock(mu_);
    if (event == translate::TRANSLATE_STATUS_EVENT) statuses_.push_back(payload);
    return {};
  }
  std::vector<vq::json::Value> take() {
    std::lock_guard lock(mu_);
    return std::exchange(statuses_, {});
  }

 private:
  std::mutex mu_;
  std::vector<vq::json::Value> statuses_;
};

struct World {
  platform::SimSecretStore keychain;
  paths::EnvLookup no_env = [](std::string_view) { return std::optional<std::string>(); };
  std::shared_ptr<StatusEmitter> events = std::make_shared<StatusEmitter>();
  app::AppHandle handle;
  state::SharedRuntimeState runtime = state::make_runtime_state();

  World() {
    char tmpl[] = "/tmp/voxquill-bench-translate-XXXXXX";
    handle.data_dir = std::filesystem::path(mkdtemp(tmpl));
    handle.emitter = events;
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = settings::SttProvider::OpenAi;
      s.provider.custom_llm = "openai:gpt-4o-mini";
    });
    (void)cloud_keys::cloud_key_set(&keychain, "openai", "sk-bench");
    translate::SessionEnv e;
    e.loop = [](const app::AppHandle*, const state::SharedRuntimeState&, const translate::SessionRun& run) {
      std::unique_lock lock(g_mu);
      g_cv.wait(lock, [&] { return run.stopped(); });
    };
    e.spawn = [](std::function<void()> body) {
      std::thread([body = std::move(body)] {
        body();
        std::lock_guard lock(g_mu);
        ++g_finished;
        g_cv.notify_all();
      }).detach();
    };
    e.show_window = [](const app::AppHandle*) {};
    e.close_window = [](const app::AppHandle*) {};
    e.shrink_window_for_card = [](const app::AppHandle*) {};
    e.cloud_key = [this](std::string_view p) { return cloud_keys::cloud_key(&keychain, no_env, p); };
    e.start_downloads = [](const app::AppHandle*) {};
    e.warm_punctuation = [](const app::AppHandle*) {};
    e.summarize = [](const app::AppHandle*, const translate::TranslateSession&) {};
    e.dbg = [](std::string_view) {};
    translate::install_session_env_for_tests(e);
  }
  ~World() {
    translate::reset_session_env_for_tests();
    std::error_code ec;
    std::filesystem::remove_all(*handle.data_dir, ec);
  }
};

void report(benchmark::State& state, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_TranslateToggleStart(benchmark::State& state) {
  World w;
  std::vector<double> us;
  size_t threads = 0;
  {
    std::lock_guard lock(g_mu);
    g_finished = 0;
  }
  for (auto _ : state) {
    (void)w.events->take();
    const auto t0 = std::chrono::steady_clock::now();
    translate::toggle_now(&w.handle, w.runtime);
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.PauseTiming();
    const auto statuses = w.events->take();
    if (std::find(statuses.begin(), statuses.end(), vq::json::Value("active")) == statuses.end()) {
      state.SkipWithError("no active status");
      break;
    }
    translate::toggle_now(&w.handle, w.runtime);
    wake_loops();
    threads += 2;  // the role loader and the session thread
    wait_finished(threads);
    state.ResumeTiming();
  }
  report(state, us);
}
BENCHMARK(BM_TranslateToggleStart)->Iterations(2000)->UseRealTime();

void BM_TranslateToggleStart_BareWork(benchmark::State& state) {
  World w;
  std::vector<double> us;
  size_t threads = 0;
  {
    std::lock_guard lock(g_mu);
    g_finished = 0;
  }
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto p = settings::with_settings(translate::preflight_settings);
    const auto key = cloud_keys::cloud_key(&w.keychain, w.no_env, "openai");
    benchmark::DoNotOptimize(key);
    const auto pair = settings::with_settings([](const settings::UserSettings& s) {
      return std::make_pair(s.translate.language_pair, translate::effective_engine_labels(s));
    });
    const auto engine = settings::with_settings(preset::dictation_stt);
    benchmark::DoNotOptimize(engine);
    translate::TranslateSession session;
    session.id = "1700000000000";
    session.language_pair = pair.first;
    session.model = pair.second.model;
    session.stt_engine = pair.second.speech;
    session.model += p.text_model_id.substr(0, 0);
    translate::CURRENT_SESSION.start(std::move(session));
    for (int i = 0; i < 2; ++i) {
      std::thread([] {
        std::lock_guard lock(g_mu);
        ++g_finished;
        g_cv.notify_all();
      }).detach();
    }
    (void)runtime::blocking_pool().spawn_blocking([] {});
    const auto t1 = std::chrono::steady_clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.PauseTiming();
    (void)translate::CURRENT_SESSION.take();
    threads += 2;
    wait_finished(threads);
    state.ResumeTiming();
  }
  report(state, us);
}
BENCHMARK(BM_TranslateToggleStart_BareWork)->Iterations(2000)->UseRealTime();

}  // namespace
