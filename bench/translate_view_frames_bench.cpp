// The translation window's frames under Xvfb (run-bench's X step), for the program of translate_program.hpp
// (the real program with its real front end and the command `bench_emit_translate`: the page asks the desktop
// to send it an event from C++ and learns the wall-clock time of the send).
//
// - BM_WebTranslateUpdateFrame_Xvfb: in the window of a running session, a `voxquill://translate-update`
//   sent from C++ (a partial of one row, its texts new each time) until the first animation frame whose DOM
//   shows it (its translation, which shows whole; the live source is revealed at a rate over later frames
//   and is counted apart), against the same event with a status the view does not know (the view drops it: a
//   no-op in the same view) until the first frame after a listener of the page's own bridge received it. The
//   page runs an animation-frame loop from before its request to the end of the round; the send time is the
//   command's wall-clock time, the frame's is performance.timeOrigin + performance.now() (the same clock).
//   200 of each, alternating; medians compared.
// - BM_WebTranslateKeyFirstFrame_Xvfb: from just before the translate key until the translation window's
//   first contentful paint (the Paint Timing entry of its page, on the wall clock through
//   performance.timeOrigin); against the main window's cold start of the same program in the same run,
//   measured as web_cold_start_bench.cpp does (from just before the driver is asked to start the program
//   until the page's second frame after its view appeared). Ten fresh programs, one of each per program;
//   medians compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame_rounds.hpp"
#include "translate_program.hpp"

namespace {

using namespace bench_translate;
using bench_frames::median;

// Waits until `selector` matches (a rendered view), then two more frames; answers Date.now() then.
constexpr const char* SECOND_FRAME = R"JS(
  const [selector] = arguments;
  const done = arguments[arguments.length - 1];
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  (async () => {
    while (!document.querySelector(selector)) await frame();
    await frame();
    await frame();
    done(Date.now());
  })();
)JS";

// A listener of the page's own bridge beside the view's: keeps the last update it received.
constexpr const char* LISTEN = R"JS(
  const done = arguments[arguments.length - 1];
  window.__voxquill.listen('voxquill://translate-update', (p) => {
    window.__benchSeen = p;
    if (window.__benchArrived) window.__benchArrived();
  })
    .then(() => done(true), (e) => done(String(e)));
)JS";

// One round: `kind` "update" (a partial of row 900000 with new texts) or "noop" (the same with a status the
// view drops). Answers {emit, shown, source, asked, frames, arrived, changed}: the send's wall-clock time;
// the first frame's that shows the update (its translation; for the no-op the first frame after its
// arrival); the first frame's that shows its whole source (the view reveals a live source at a rate, over
// frames); the request's; the frames counted until the first; the arrival's at the page's own listener
// (after the view's); and the DOM change's that put the translation in the page (a mutation observer; null
// for the no-op).
constexpr const char* ROUND = R"JS(
  const [kind, n] = arguments;
  const done = arguments[arguments.length - 1];
  const number = String(n).padStart(4, '0');
  const source = 'Bench line ' + number + ' of the meeting.';
  const translated = '会议的基准第' + number + '行。';
  const payload = {id: 900000, source, translated, status: kind === 'update' ? 'partial' : 'bench-noop',
      committedSource: '', committedTranslated: '', side: 'a', engine: 'bench'};
  const root = document.querySelector('.tx-root');
  const shows = kind === 'update'
      ? () => root.textContent.includes(translated)
      : () => window.__benchSeen != null && window.__benchSeen.source === source;
  const wholeSource = () => kind !== 'update' || root.textContent.includes(source);
  const now = () => performance.timeOrigin + performance.now();
  let emitted = null, shownAt = null, sourceAt = null, frames = 0, shownFrames = 0, arrived = null, changed = null;
  window.__benchArrived = () => { if (arrived === null) arrived = now(); };
  const watch = new MutationObserver(() => {
    if (changed === null && kind === 'update' && root.textContent.includes(translated)) changed = now();
  });
  watch.observe(root, {subtree: true, childList: true, characterData: true});
  const finish = (v) => { watch.disconnect(); window.__benchArrived = null; done(v); };
  const asked = now();
  const loop = () => {
    frames++;
    if (shownAt === null && shows()) { shownAt = now(); shownFrames = frames; }
    if (shownAt !== null && sourceAt === null && wholeSource()) sourceAt = now();
    if (sourceAt !== null && emitted !== null)
      return finish({emit: emitted, shown: shownAt, source: sourceAt, asked, frames: shownFrames, arrived, changed});
    if (frames > 600) return finish(null);
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  window.__voxquill.invoke('bench_emit_translate', {event: 'voxquill://translate-update',
      payload: JSON.stringify(payload)}).then((r) => { emitted = r.at; }, (e) => finish({error: String(e)}));
)JS";

// The page's first contentful paint on the wall clock, or null before it.
constexpr const char* FIRST_PAINT = R"JS(
  const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
      || performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
  return p ? performance.timeOrigin + p.startTime : null;
)JS";

void BM_WebTranslateUpdateFrame_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  TestHttpServer server;
  server.on_each("POST", "/v1/chat/completions", chat_api());
  bench_frames::FrameRounds rounds;
  std::vector<double> update_source;
  std::string fault;
  for (auto _ : state) {
    Program p(server);
    if (fault = p.start_session(); !fault.empty()) break;
    if (auto listening = p.client().execute_async(LISTEN); !listening || *listening != true) {
      fault = "the page's own listener was not registered";
      break;
    }
    for (int i = 0; i < 400 && fault.empty(); ++i) {
      const bool is_update = i % 2 == 0;
      auto r = p.client().execute_async(ROUND, Value::array({is_update ? "update" : "noop", i}));
      if (!r || !rounds.add(is_update, *r)) {
        fault = "round " + std::to_string(i) + ": " + (r ? r->dump() : r.error().message());
        break;
      }
      if (is_update) update_source.push_back((*r)["source"].get<double>() - (*r)["emit"].get<double>());
    }
  }
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  rounds.report(state);
  state.counters["source_whole_p50_ms"] = median(update_source);
}
BENCHMARK(BM_WebTranslateUpdateFrame_Xvfb)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WebTranslateKeyFirstFrame_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  TestHttpServer server;
  server.on_each("POST", "/v1/chat/completions", chat_api());
  std::vector<double> key, main_window, seen;
  std::string fault;
  for (auto _ : state) {
    for (int i = 0; i < 10 && fault.empty(); ++i) {
      Program p(server);
      if (!p.ok() || !p.open("", MAIN_VIEW)) {
        fault = "a start failed (WebKitWebDriver, the program or its page)";
        break;
      }
      auto second = p.client().execute_async(SECOND_FRAME, Value::array({MAIN_VIEW}));
      if (!second || !second->is_number() || !p.ready()) {
        fault = "the main window never showed its view or the engine never got ready";
        break;
      }
      main_window.push_back(second->get<double>() - p.started());
      const double pressed = wall_ms();
      if (fault = p.open_translation_window(); !fault.empty()) break;
      seen.push_back(wall_ms() - pressed);
      Value painted;
      (void)testing_support::eventually(
          [&] {
            auto r = p.client().execute(FIRST_PAINT);
            if (r && r->is_number()) painted = *r;
            return painted.is_number();
          },
          5s);
      if (!painted.is_number()) {
        fault = "the translation window's page has no paint entry";
        break;
      }
      key.push_back(painted.get<double>() - pressed);
    }
  }
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  state.counters["key_p50_ms"] = median(key);
  state.counters["main_p50_ms"] = median(main_window);
  state.counters["ratio"] = median(key) / median(main_window);
  state.counters["key_max_ms"] = *std::max_element(key.begin(), key.end());
  state.counters["driver_seen_p50_ms"] = median(seen);
}
BENCHMARK(BM_WebTranslateKeyFirstFrame_Xvfb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
