// A click on History in the main window under Xvfb (run-bench's X step): from the click until the first
// frame that shows the page's rows, for a home holding 100 dictations and 300 Live Translate sessions
// against the same click with an empty history. The real program with the built front end, started by
// WebKitWebDriver with --automation in an onboarded HOME of its own whose files are written as the program
// stores them. The page times itself (performance.now() before the click, then each animation frame until
// the list or its empty line is in the page). Each click goes back to the overview first, so History mounts
// anew; ten clicks per home, medians compared.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "persist/settings/user_settings.hpp"
#include "persist/state/history.hpp"
#include "translation/translate/records.hpp"
#include "webdriver.hpp"

namespace {

namespace fs = std::filesystem;
using vq::json::Value;

constexpr uint64_t NOW =
    1'797'400'000'000;  // a fixed December 2026 moment: the files' times are relative to it
constexpr uint64_t DAY_MS = 86'400'000;

void write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh onboarded HOME; with `full`, 100 dictations, 14 days of statistics and 300 sessions.
fs::path make_home(bool full) {
  char tmpl[] = "/tmp/voxquill-bench-history-XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  const fs::path home = tmpl;
  const fs::path data = home / ".local/share/net.moorfen.voxquill";
  settings::UserSettings s;
  s.general.onboarded = true;
  s.general.sound_feedback = false;
  write(data / "settings.json", vq::json::to_pretty(settings::write_user_settings(s)));
  if (!full) return home;
  std::vector<state::ActivityEntry> acts;
  for (uint64_t i = 0; i < 100; ++i) {
    state::ActivityEntry e;
    e.at = NOW - i * 3 * 3'600'000;
    e.text = "Dictated note " + std::to_string(i) + " about the plan for the next release and its tests";
    e.app = "Editor";
    e.bundle_id = "org.example.editor";
    acts.push_back(e);
  }
  write(data / std::string(state::ACTIVITIES_FILE), vq::json::to_pretty(vq::json::write(acts)));
  state::DailyStatsMap days;
  for (uint64_t d = 0; d < 14; ++d)
    days[state::local_date(NOW - d * DAY_MS)] = state::DayStats{7, 400 + 10 * d};
  write(data / std::string(state::DAILY_STATS_FILE), vq::json::to_pretty(vq::json::write(days)));
  const fs::path sessions = data / "translate_sessions";
  for (uint64_t i = 0; i < 300; ++i) {
    translate::TranslateSession t;
    t.started_at = NOW - i * 4 * 3'600'000;
    t.id = std::to_string(t.started_at);
    t.ended_at = t.started_at + 300'000;
    t.language_pair = "en-zh";
    t.model = "bench";
    t.stt_engine = "zipformer";
    for (uint64_t g = 0; g < 6; ++g) {
      translate::SessionSegment seg;
      seg.id = g + 1;
      seg.source = "Spoken line " + std::to_string(g) + " of the meeting.";
      seg.translated = "会议的第几句话。";
      seg.started_at = t.started_at + g * 30'000;
      seg.side = "a";
      t.segments.push_back(seg);
    }
    write(sessions / (t.id + ".json"), vq::json::to_pretty(vq::json::write(t)));
  }
  chmod(sessions.c_str(), 0700);
  return home;
}

// Waits until the frame is up and has settled (one second without a change of the page's size of DOM);
// answers true.
constexpr const char* SETTLED = R"JS(
  const done = arguments[arguments.length - 1];
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  (async () => {
    while (!document.querySelector('.vq-nav-list > button.vq-nav')) await frame();
    let n = -1, since = performance.now();
    while (performance.now() - since < 1000) {
      await frame();
      const m = document.getElementsByTagName('*').length;
      if (m !== n) { n = m; since = performance.now(); }
    }
    done(true);
  })();
)JS";

// Back to the overview, two frames, then a click on History: ms until the frame that shows its rows (or its
// empty line); negative when the page never showed them.
constexpr const char* CLICK = R"JS(
  const done = arguments[arguments.length - 1];
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const nav = (name) => Array.from(document.querySelectorAll('.vq-nav-list > button.vq-nav'))
      .find((b) => b.textContent.trim() === name);
  (async () => {
    nav('Overview').click();
    await frame();
    await frame();
    const t0 = performance.now();
    nav('History').click();
    for (let i = 0; i < 600; i++) {
      await frame();
      if (document.querySelector('.vq-history .vq-hrow, .vq-history .vq-empty')) return done(performance.now() - t0);
    }
    done(-1);
  })();
)JS";

struct Clicks {
  std::vector<double> ms;
  size_t rows = 0;
};

Clicks clicks(bool full, int n) {
  Clicks out;
  const fs::path home = make_home(full);
  if (home.empty()) return out;
  {
    testing_support::WebDriverSession session(
        VOXQUILL_BENCH_APP_BIN,
        {{"HOME", home.string()}, {"LANG", "C.UTF-8"}, {"TZ", "UTC"}, {"VOXQUILL_PLATFORM", "linux"}});
    if (session.ok() && session.switch_to_view("")) {
      auto settled = session.client().execute_async(SETTLED);
      for (int i = 0; settled && i < n; ++i) {
        auto ms = session.client().execute_async(CLICK);
        if (!ms || !ms->is_number() || ms->get<double>() < 0) break;
        out.ms.push_back(ms->get<double>());
      }
      // The rows below the first screenful follow the first frame: counted once the page has settled.
      if (settled) settled = session.client().execute_async(SETTLED);
      auto rows =
          session.client().execute("return document.querySelectorAll('.vq-history .vq-hrow').length;");
      if (rows && rows->is_number()) out.rows = rows->get<size_t>();
    }
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_WebHistoryClick(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  Clicks full, empty;
  for (auto _ : state) {
    empty = clicks(false, 10);
    full = clicks(true, 10);
  }
  if (full.ms.size() != 10 || empty.ms.size() != 10 || full.rows != 100) {
    state.SkipWithError("a click did not show History's rows (WebKitWebDriver, the program or its page)");
    return;
  }
  state.counters["full_p50_ms"] = median(full.ms);
  state.counters["empty_p50_ms"] = median(empty.ms);
  state.counters["ratio"] = median(full.ms) / median(empty.ms);
  state.counters["full_first_ms"] = full.ms.front();
  state.counters["empty_first_ms"] = empty.ms.front();
  state.counters["full_max_ms"] = *std::max_element(full.ms.begin(), full.ms.end());
}
BENCHMARK(BM_WebHistoryClick)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
