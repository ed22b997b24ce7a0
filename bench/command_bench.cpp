// The command surface: what a call costs on top of its body (finding the command, reading every declared
// argument, checking the window, forming and sending the answer), for a small reader (`get_config`) and
// the largest argument (`save_settings` with the whole settings record); and the main-thread time of every
// synchronous command on a data folder at the sizes the program keeps (100 history entries over 90 days,
// 100 glossary terms, 100 blocked words, the generated lexicon pack).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/commands/commands.hpp"
#include "application/commands/settings_commands.hpp"
#include "base/app/app_handle.hpp"
#include "bench_support.hpp"
#include "persist/state/history.hpp"
#include "platform/sim/sim_platform.hpp"

namespace {

namespace fs = std::filesystem;
using commands::Answer;
using vq::json::Value;

struct World {
  fs::path root;
  std::unique_ptr<platform::SimPlatform> sim = platform::make_sim_platform();
  state::SharedRuntimeState runtime = state::make_runtime_state();
  commands::CommandTable table = commands::default_command_table();
  commands::Context context;

  World() {
    char tmpl[] = "/tmp/voxquill-bench-commands-XXXXXX";
    root = mkdtemp(tmpl);
    app::AppHandle handle;
    handle.data_dir = root / "data";
    fs::create_directories(*handle.data_dir);
    if (!app::app_handle()) app::set_app_handle(handle);
    context = commands::process_context(runtime, "main");
    context.platform = sim.get();
    // The history: 100 dictations over the last 90 days.
    const uint64_t day = 86'400'000;
    const uint64_t first = 1'765'000'000'000;
    for (uint64_t i = 0; i < 100; ++i) {
      const uint64_t at = first + (i * 90 / 100) * day + i * 1000;
      state::record_activity_at(
          context.app, state::daily_stats_lock(), *runtime, state::Now{at, state::local_date(at)},
          "那我们下周把发布的时间再确认一下，然后 QA 那边先跑一遍回归。", "Notes",
          "那我们下周把发布的时间再确认一下然后QA那边先跑一遍回归", "org.example.Notes");
    }
    std::string glossary;
    for (int i = 0; i < 100; ++i) glossary += (i ? ", " : "") + std::string("Term") + std::to_string(i);
    call("main", "glossary_set", Value{{"vocabulary", glossary}});
    for (int i = 0; i < 100; ++i) {
      call("main", "learn_blocklist_block",
           Value{{"term", "Blocked" + std::to_string(i)}, {"observed", "blocked " + std::to_string(i)}});
    }
    if (!lexicon::is_loaded()) {
      auto loaded = lexicon::load_from(bench_support::full_pack_folder().dir);
      if (loaded) lexicon::store(std::move(*loaded));
    }
  }
  ~World() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // One call, its answer waited for (a command may answer from its worker after the dispatch returned);
  // `main_ms`, if given, receives the time the dispatch held the calling (window) thread.
  Answer call(std::string_view window, std::string_view name, Value args, double* main_ms = nullptr) {
    commands::Context c = context;
    c.window = std::string(window);
    struct Reply {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Answer> answer;
    };
    auto reply = std::make_shared<Reply>();
    const commands::Spawner inline_spawn = [](std::function<void()> work) { work(); };
    const auto start = std::chrono::steady_clock::now();
    commands::dispatch_command(table,
                               {std::string(name), std::move(args), std::move(c),
                                [reply](Answer a) {
                                  std::lock_guard lock(reply->mu);
                                  reply->answer = std::move(a);
                                  reply->cv.notify_all();
                                }},
                               inline_spawn);
    if (main_ms)
      *main_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::unique_lock lock(reply->mu);
    reply->cv.wait_for(lock, std::chrono::seconds(30), [&] { return reply->answer.has_value(); });
    return reply->answer ? std::move(*reply->answer) : Answer(vq::unexpected(Value("no answer")));
  }
};

World& world() {
  static World* w = new World;
  return *w;
}

// ---- dispatch against the body alone ----------------------------------------------------------------

void BM_GetConfig_Body(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    Answer a = commands::answer(vq::json::write(settings::get_config(*w.runtime)));
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_GetConfig_Body);

void BM_GetConfig_Dispatch(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::optional<Answer> a;
    commands::dispatch_command(
        w.table, {"get_config", Value::object(), w.context, [&](Answer x) { a = std::move(x); }});
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_GetConfig_Dispatch);

// The framework's part of a call, which no dispatcher avoids: the message is built (context copied, an
// empty argument object, the answer channel) and the body's answer is sent through it.
void BM_GetConfig_BodyInAMessage(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    std::optional<Answer> a;
    commands::CommandMessage m{"get_config", Value::object(), w.context, [&](Answer x) { a = std::move(x); }};
    m.reply(commands::answer(vq::json::write(settings::get_config(*m.context.state))));
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_GetConfig_BodyInAMessage);

void BM_SaveSettings_Body(benchmark::State& state) {
  World& w = world();
  const settings::UserSettings record = settings::get_settings(*w.context.settings);
  for (auto _ : state) {
    auto saved = settings::save_settings(
        settings::CommandEnv{*w.context.settings, *w.runtime, w.context.app, w.sim.get()}, record);
    if (!saved) state.SkipWithError(saved.error().message().c_str());
    Answer a = commands::answer_result(saved);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_SaveSettings_Body)->Unit(benchmark::kMicrosecond);

void BM_SaveSettings_Dispatch(benchmark::State& state) {
  World& w = world();
  const Value args{{"settings", vq::json::write(settings::get_settings(*w.context.settings))}};
  for (auto _ : state) {
    Answer a = w.call("main", "save_settings", args);
    if (!a) state.SkipWithError("save_settings was refused");
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_SaveSettings_Dispatch)->Unit(benchmark::kMicrosecond);

// What the window thread spends on the commands a settings page sends, against the time to their answer:
// the write of settings.json and its syncs belong to the answer, not to the window thread. Counters: the
// main thread's p50 / p99 and the answer's p50 / p99 per command, in ms (200 calls each).
void BM_SettingsCommands_MainThreadVsAnswer(benchmark::State& state) {
  World& w = world();
  const Value record = vq::json::write(settings::get_settings(*w.context.settings));
  const std::vector<std::pair<std::string, Value>> calls = {
      {"save_settings", Value{{"settings", record}}},
      {"set_config", Value{{"config", vq::json::write(settings::AppConfig{})}}},
      {"get_settings", Value::object()},
  };
  constexpr int CALLS = 200;
  for (auto _ : state) {
    for (const auto& [name, args] : calls) {
      std::vector<double> main_ms;
      std::vector<double> answer_ms;
      for (int i = 0; i < CALLS; ++i) {
        double held = 0;
        const auto start = std::chrono::steady_clock::now();
        Answer a = w.call("main", name, args, &held);
        answer_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        main_ms.push_back(held);
        if (!a) state.SkipWithError((name + " was refused").c_str());
      }
      std::sort(main_ms.begin(), main_ms.end());
      std::sort(answer_ms.begin(), answer_ms.end());
      state.counters[name + "_main_p50"] = main_ms[CALLS / 2];
      state.counters[name + "_main_p99"] = main_ms[CALLS * 99 / 100];
      state.counters[name + "_answer_p50"] = answer_ms[CALLS / 2];
      state.counters[name + "_answer_p99"] = answer_ms[CALLS * 99 / 100];
    }
  }
}
BENCHMARK(BM_SettingsCommands_MainThreadVsAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- every synchronous command on the full data folder -----------------------------------------------

// Arguments a view would send.
Value argument(const commands::Param& p) {
  static const std::map<std::string, Value> chosen = {
      {"engine", "paraformer"},
      {"provider", "openai"},
      {"key", "sk-bench"},
      {"model", "whisper-large-v3"},
      {"pack", "zh"},
      {"n", 24},
      {"word", "发布"},
      {"term", "Term7"},
      {"vocabulary", "Lark"},
      {"device", "keyboard"},
      {"id", "1734000000000"},
      {"segId", 1},
      {"translated", "x"},
      {"nonce", 1},
      {"section", "translate"},
      {"mode", "chat"},
      {"width", 640.0},
      {"height", 200.0},
      {"animate", false},
      {"paused", false},
      {"on", false},
      {"target", "terms"},
  };
  if (auto it = chosen.find(p.key); it != chosen.end()) return it->second;
  if (p.type == "array") return Value::array({"Term3"});
  if (p.type == "UserSettings") return vq::json::write(settings::get_settings(*world().context.settings));
  if (p.type == "AppConfig") return vq::json::write(settings::AppConfig{});
  if (p.type == "CorrectionReviewResolution")
    return Value{{"nonce", 1}, {"action", "once"}, {"start", 0}, {"end", 1}};
  return Value();
}

void BM_SyncCommands_MainThreadP99(benchmark::State& state) {
  World& w = world();
  constexpr int CALLS = 100;
  std::vector<std::pair<double, std::string>> p99s;
  for (auto _ : state) {
    p99s.clear();
    for (const commands::Declaration& d : commands::declarations()) {
      const commands::CommandTable::Entry* e = w.table.find(d.name);
      // Only built bodies that run on the main thread; starting a dictation is left to its own benchmark.
      if (d.mode != commands::Mode::Sync || !e || !e->has_body()) continue;
      if (d.name == "start_listening" || d.name == "stop_listening_with_app" || d.name == "force_reset")
        continue;
      Value args = Value::object();
      for (const commands::Param& p : d.params) args[p.key] = argument(p);
      const std::string window(commands::window_labels(d.windows).front());
      std::vector<double> ms;
      for (int i = 0; i < CALLS; ++i) {
        double held = 0;
        benchmark::DoNotOptimize(w.call(window, d.name, args, &held));
        ms.push_back(held);
      }
      std::sort(ms.begin(), ms.end());
      p99s.emplace_back(ms[static_cast<size_t>(CALLS * 99 / 100)], std::string(d.name));
    }
  }
  std::sort(p99s.rbegin(), p99s.rend());
  std::string label;
  for (size_t i = 0; i < std::min<size_t>(5, p99s.size()); ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "%s%s %.2f ms", i ? ", " : "", p99s[i].second.c_str(), p99s[i].first);
    label += line;
  }
  state.counters["commands"] = static_cast<double>(p99s.size());
  state.counters["worst_p99_ms"] = p99s.empty() ? 0.0 : p99s.front().first;
  state.SetLabel(label);
}
BENCHMARK(BM_SyncCommands_MainThreadP99)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
