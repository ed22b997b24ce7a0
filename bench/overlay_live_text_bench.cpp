// The overlay pill's live text under Xvfb (run-bench's X step), for a build of the real program with its real
// front end and two added commands (probe/overlay_emit_commands.cpp): one brings the pill up through the
// flow's own show and the listening status, the other sends an event to every window from C++ through the
// live transcription's own call and answers the wall-clock time of the send. The program is started by
// WebKitWebDriver with --automation in a fresh HOME.
//
// - BM_WebOverlayPartialFrame_Xvfb: with the listening pill on screen (its window viewable, checked through
//   the X server), a `voxquill://transcript-partial` sent from C++ (a line of live text, new each round)
//   until the first animation frame whose DOM shows it in the pill, against the same event with a payload the
//   view drops (not a string: a no-op in the same view) until the first frame after a listener of the page's
//   own bridge received it. The page runs an animation-frame loop from before its request to the end of the
//   round; the send time is the command's wall-clock time, the frame's is performance.timeOrigin +
//   performance.now() (the same clock). 200 of each, alternating; medians compared. Then 100 no-op rounds
//   whose arrival posts a message to the page (`hop_p50_ms`: arrival to that later task, the hop a render
//   the view schedules has to make), and 50 partials timed from the send until the pill's text line changes
//   on the X server (`screen_update_p50_ms`: its pixels read back in a loop once the command has answered).
//   With VOXQUILL_BENCH_OVERLAY_PNG set, the screen under the overlay window is written there after the last
//   round (to look at the pill the figure was taken on).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "frame_rounds.hpp"
#include "mpris_player.hpp"  // eventually
#include "png_file.hpp"
#include "voxquill/json.hpp"
#include "webdriver.hpp"
#include "x_capture.hpp"

// After the others: Xlib's macros (None, Bool, Status) would break their headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using vq::json::Value;

using bench_frames::median;
using bench_frames::wall_ms;

using bench_frames::INVOKE;

// A listener of the page's own bridge beside the view's: keeps the last partial it received and, when a
// round asks for it, posts a message to itself at the arrival (the hop to a later task of the page, which is
// where a render scheduled by the view runs).
constexpr const char* LISTEN = R"JS(
  const done = arguments[arguments.length - 1];
  window.__voxquill.listen('voxquill://transcript-partial', (p) => {
    window.__benchSeen = p;
    if (window.__benchArrived) window.__benchArrived();
    if (window.__benchHop) {
      const hop = window.__benchHop, channel = new MessageChannel();
      channel.port1.onmessage = () => hop(performance.timeOrigin + performance.now());
      channel.port2.postMessage(0);
    }
  })
    .then(() => done(true), (e) => done(String(e)));
)JS";

// Until the pill has come in (measured, past its entrance) and the page's DOM has not changed in size for
// one second, counted in animation frames; answers {interval, step}: the mean frame interval over that second
// and the page clock's smallest step (performance.now() read until it moves); or a reason when no frame ran
// for 10 s (a hidden page runs none).
constexpr const char* PILL_SETTLED = R"JS(
  const done = arguments[arguments.length - 1];
  let over = false;
  const guard = setTimeout(() => { over = true; done('no animation frames: the overlay page is not shown'); }, 10000);
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  (async () => {
    const pill = () => document.querySelector('[data-window="overlay"] .mi-dk');
    const inLook = () => { const p = pill(); return p && !p.matches('.mi-pre, .mi-drop, .mi-enter'); };
    while (!over && !inLook()) await frame();
    let n = -1, since = performance.now(), frames = 0;
    while (!over && performance.now() - since < 1000) {
      await frame();
      frames++;
      const m = document.getElementsByTagName('*').length;
      if (m !== n) { n = m; since = performance.now(); frames = 0; }
    }
    if (over) return;
    clearTimeout(guard);
    const t0 = performance.now();
    let t1 = t0;
    while (t1 === t0) t1 = performance.now();
    done(inLook() ? {interval: (performance.now() - since) / Math.max(1, frames), step: t1 - t0} : 'the pill left');
  })();
)JS";

// One round: `kind` "update" (a line of live text, new each round), "noop" (the round's number, which the
// view drops) or "hop" (a no-op whose arrival posts a message, for the hop's time alone). Answers {emit,
// shown, asked, frames, arrived, changed, hop}: the send's wall-clock time; the first frame's that shows the
// update in the pill's text (for a no-op the first frame after its arrival); the request's; the frames
// counted until the first; the arrival's at the page's own listener (after the view's); the DOM change's
// that put the text in the pill (a mutation observer; null for a no-op); and the posted message's.
constexpr const char* ROUND = R"JS(
  const [kind, n] = arguments;
  const done = arguments[arguments.length - 1];
  const number = String(n).padStart(4, '0');
  const text = 'Bench line ' + number + ' of the meeting';
  const payload = kind === 'update' ? text : n;
  const root = document.querySelector('[data-window="overlay"]');
  const inPill = () => { const t = root.querySelector('.mi-dk .mi-tx'); return t !== null && t.textContent.includes(text); };
  const shows = kind === 'update' ? inPill : () => window.__benchSeen === n;
  const now = () => performance.timeOrigin + performance.now();
  let emitted = null, shownAt = null, frames = 0, shownFrames = 0, arrived = null, changed = null, hopAt = null;
  window.__benchArrived = () => { if (arrived === null) arrived = now(); };
  window.__benchHop = kind === 'hop' ? (t) => { if (hopAt === null) hopAt = t; } : null;
  const watch = new MutationObserver(() => {
    if (changed === null && kind === 'update' && inPill()) changed = now();
  });
  watch.observe(root, {subtree: true, childList: true, characterData: true});
  const finish = (v) => { watch.disconnect(); window.__benchArrived = null; window.__benchHop = null; done(v); };
  const asked = now();
  const loop = () => {
    frames++;
    if (shownAt === null && shows()) { shownAt = now(); shownFrames = frames; }
    if (shownAt !== null && emitted !== null && (kind !== 'hop' || hopAt !== null))
      return finish({emit: emitted, shown: shownAt, asked, frames: shownFrames, arrived, changed, hop: hopAt});
    if (frames > 600) return finish(null);
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  window.__voxquill.invoke('bench_emit_overlay', {event: 'voxquill://transcript-partial',
      payload: JSON.stringify(payload)}).then((r) => { emitted = r.at; }, (e) => finish({error: String(e)}));
)JS";

// The pill's text line in the page (CSS pixels of the window, which are the X server's on Xvfb): the text
// element clipped to its box.
constexpr const char* TEXT_RECT = R"JS(
  const t = document.querySelector('[data-window="overlay"] .mi-dk .mi-tx');
  const box = document.querySelector('[data-window="overlay"] .mi-dk .mi-box');
  if (!t || !box) return null;
  const a = t.getBoundingClientRect(), b = box.getBoundingClientRect();
  const x = Math.max(a.left, b.left), y = Math.max(a.top, b.top);
  const r = Math.min(a.right, b.right), w = r - x, h = Math.min(a.bottom, b.bottom) - y;
  return w < 4 || h < 4 ? null : {x: Math.floor(x), y: Math.floor(y), width: Math.floor(w), height: Math.floor(h)};
)JS";

// Sends a line of live text from C++ and answers the send's wall-clock time as soon as the command answers.
constexpr const char* EMIT_ONLY = R"JS(
  const [n] = arguments;
  const done = arguments[arguments.length - 1];
  window.__voxquill.invoke('bench_emit_overlay', {event: 'voxquill://transcript-partial',
      payload: JSON.stringify('Bench line ' + String(n).padStart(4, '0') + ' of the meeting')})
    .then((r) => done(r.at), (e) => done(String(e)));
)JS";

// The X server's pixels of one area of the root window (what is on screen), empty when it cannot read them.
std::string screen_pixels(Display* x, const platform::Rect& area) {
  XImage* image = XGetImage(x, DefaultRootWindow(x), area.x, area.y, static_cast<unsigned>(area.width),
                            static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
  if (!image) return {};
  std::string bytes(image->data,
                    static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(area.height));
  XDestroyImage(image);
  return bytes;
}

// The overlay window's frame on screen: the viewable window of the product's title at the pill window's size
// (the main window shares the title).
std::optional<platform::Rect> overlay_on_screen() {
  for (const platform::Rect& f : testing_support::viewable_frames("Voxquill"))
    if (f.width == 640 && f.height == 200) return f;
  return std::nullopt;
}

void BM_WebOverlayPartialFrame_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  bench_frames::FrameRounds rounds;
  std::vector<double> hop, screen, screen_first_look;
  double frame_interval = 0, clock_step = 0;
  std::string fault;
  const char* png = std::getenv("VOXQUILL_BENCH_OVERLAY_PNG");
  for (auto _ : state) {
    testing_support::WebDriverSession session(VOXQUILL_BENCH_OVERLAY_BIN, {{"VOXQUILL_PLATFORM", "linux"}});
    auto& client = session.client();
    const bool mounted =
        session.ok() && testing_support::eventually(
                            [&] {
                              if (!session.switch_to_view("#overlay")) return false;
                              auto r = client.execute(
                                  "return document.querySelector('[data-window=\"overlay\"]') "
                                  "!== null;");
                              return r && *r == true;
                            },
                            15s);
    if (!mounted) {
      fault = "the program did not start or its overlay page never mounted: " + session.error();
      break;
    }
    auto listening = client.execute_async(LISTEN);
    auto shown = client.execute_async(INVOKE, Value::array({"bench_show_overlay", Value::object()}));
    if (!listening || *listening != true || !shown || (*shown)["value"] != true) {
      fault = "the pill could not be shown: " + (shown ? shown->dump() : shown.error().message());
      break;
    }
    auto settled = client.execute_async(PILL_SETTLED);
    if (!settled || !settled->is_object()) {
      fault = "the pill did not come up: " + (settled ? settled->dump() : settled.error().message());
      break;
    }
    frame_interval = (*settled)["interval"].get<double>();
    clock_step = (*settled)["step"].get<double>();
    std::optional<platform::Rect> frame;
    (void)testing_support::eventually([&] { return (frame = overlay_on_screen()).has_value(); }, 5s);
    if (!frame) {
      fault = "the overlay window is not viewable on the X server";
      break;
    }
    for (int i = 0; i < 400 && fault.empty(); ++i) {
      const bool is_update = i % 2 == 0;
      auto r = client.execute_async(ROUND, Value::array({is_update ? "update" : "noop", i}));
      if (!r || !rounds.add(is_update, *r)) {
        fault = "round " + std::to_string(i) + ": " + (r ? r->dump() : r.error().message());
        break;
      }
    }
    // Apart from the measured rounds: the hop from the arrival to a later task, alone.
    for (int i = 0; i < 100 && fault.empty(); ++i) {
      auto r = client.execute_async(ROUND, Value::array({"hop", 1000 + i}));
      if (!r || !r->is_object() || !(*r)["emit"].is_number() || !(*r)["hop"].is_number() ||
          !(*r)["arrived"].is_number()) {
        fault = "hop round " + std::to_string(i) + ": " + (r ? r->dump() : r.error().message());
        break;
      }
      hop.push_back((*r)["hop"].get<double>() - (*r)["arrived"].get<double>());
    }
    // Apart as well: the send until the pill's text line changes on the X server (its pixels read back in a
    // loop from the moment the command has answered; a round whose first read already differs gives only a
    // bound and is counted apart).
    auto text_rect = client.execute(TEXT_RECT);
    Display* x = XOpenDisplay(nullptr);
    if (fault.empty() && (!x || !text_rect || !text_rect->is_object()))
      fault = "no text line in the pill to read back from the screen";
    for (int i = 0; i < 50 && fault.empty(); ++i) {
      const platform::Rect area{frame->x + (*text_rect)["x"].get<int>(),
                                frame->y + (*text_rect)["y"].get<int>(), (*text_rect)["width"].get<int>(),
                                (*text_rect)["height"].get<int>()};
      const std::string before = screen_pixels(x, area);
      auto at = client.execute_async(EMIT_ONLY, Value::array({2000 + i}));
      if (before.empty() || !at || !at->is_number()) {
        fault = "screen round " + std::to_string(i) + ": " + (at ? at->dump() : at.error().message());
        break;
      }
      bool first = true;
      double changed = 0;
      while (changed == 0 && wall_ms() - at->get<double>() < 1000) {
        if (screen_pixels(x, area) != before)
          changed = wall_ms();
        else
          first = false;
      }
      if (changed == 0) {
        fault = "screen round " + std::to_string(i) + ": the text line never changed on screen";
        break;
      }
      (first ? screen_first_look : screen).push_back(changed - at->get<double>());
    }
    if (x) XCloseDisplay(x);
    if (fault.empty() && png) {
      auto image = testing_support::capture_screen(*frame);
      if (!image || !testing_support::write_png_rgba(png, *image)) fault = "the capture could not be written";
    }
    if (fault.empty() && !overlay_on_screen()) fault = "the overlay window left the screen during the rounds";
  }
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  rounds.report(state);
  state.counters["hop_p50_ms"] = median(hop);
  state.counters["screen_update_p50_ms"] = median(screen);
  state.counters["screen_first_look_rounds"] = static_cast<double>(screen_first_look.size());
  state.counters["frame_interval_ms"] = frame_interval;
  state.counters["page_clock_step_ms"] = clock_step;
}
BENCHMARK(BM_WebOverlayPartialFrame_Xvfb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
