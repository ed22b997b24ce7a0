// The translation window's frames under Xvfb (run-bench's X step), for a build of the real program with its
// real front end and one added command (probe/translate_emit_commands.cpp: the page asks the desktop to send
// it an event from C++ and learns the wall-clock time of the send). Each program runs in a HOME of its own
// set up as a live session needs it (the tiny tone model, the local HTTP server as the chat API, an API key)
// and is started by WebKitWebDriver with --automation; this benchmark's XTest connection taps Left Control,
// the translate key.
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
#include "mpris_player.hpp"  // eventually
#include "persist/settings/user_settings.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"
#include "webdriver.hpp"

// After the others: Xlib's macros (None, Bool, Status) would break their headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TestHttpServer;
using vq::json::Value;

using bench_frames::median;
using bench_frames::wall_ms;

// The chat API: every request answered with one streamed sentence (a translation or the summary's record).
TestHttpServer::MakeReply chat_api() {
  return [](const testing_support::RecordedRequest& r) {
    const bool summary = r.body.find("headline") != std::string::npos;
    const std::string text =
        summary ? "{\"title\": \"Bench\", \"summary\": \"A benchmark.\", \"tags\": []}" : "基准翻译。";
    Value delta = Value::object();
    delta["choices"] = Value::array();
    Value c = Value::object();
    c["delta"] = Value::object();
    c["delta"]["content"] = Value(text);
    delta["choices"].push_back(c);
    return TestHttpServer::Reply::events(
        {{"data: " + vq::json::to_compact(delta) + "\n\n", nullptr}, {"data: [DONE]\n\n", nullptr}});
  };
}

using bench_frames::kInvoke;

// Waits until `selector` matches (a rendered view), then two more frames; answers Date.now() then.
constexpr const char* kSecondFrame = R"JS(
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

// Until the page's DOM has not changed in size for one second; answers true.
constexpr const char* kSettled = R"JS(
  const done = arguments[arguments.length - 1];
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  (async () => {
    let n = -1, since = performance.now();
    while (performance.now() - since < 1000) {
      await frame();
      const m = document.getElementsByTagName('*').length;
      if (m !== n) { n = m; since = performance.now(); }
    }
    done(true);
  })();
)JS";

// A listener of the page's own bridge beside the view's: keeps the last update it received.
constexpr const char* kListen = R"JS(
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
constexpr const char* kRound = R"JS(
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
constexpr const char* kFirstPaint = R"JS(
  const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint')
      || performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
  return p ? performance.timeOrigin + p.startTime : null;
)JS";

// One program in a HOME set up for a live session, with this benchmark's key tapper.
class Program {
 public:
  explicit Program(TestHttpServer& server) {
    const fs::path models = VOXQUILL_BENCH_STT_MODELS;
    fs::create_directories(home_.data() / "models");
    std::error_code ec;
    fs::copy(models / "tones" / "zipformer", home_.data() / "models" / "zipformer",
             fs::copy_options::recursive, ec);
    home_.write_settings([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = settings::SttProvider::Zipformer;
      s.provider.custom_llm = "openai:gpt-4o-mini";
      s.output.rewrite_level = settings::RewriteLevel::Raw;
      s.translate.language_pair = "zh-en";
      s.translate.interpret = true;
    });
    xt_ = XOpenDisplay(nullptr);
    started_ = wall_ms();
    session_ = std::make_unique<testing_support::WebDriverSession>(
        VOXQUILL_BENCH_TRANSLATE_BIN, home_.env({{"VOXQUILL_PLATFORM", "linux"},
                                                 {"VOXQUILL_SERVER_BASE", server.url()},
                                                 {"OPENAI_API_KEY", "sk-bench"}}));
  }
  ~Program() {
    session_.reset();
    if (xt_) XCloseDisplay(xt_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool ok() const { return xt_ && session_->ok(); }
  double started() const { return started_; }
  testing_support::WebDriverClient& client() { return session_->client(); }

  // The current window made the one of `fragment` once its page shows `selector`.
  bool open(const std::string& fragment, const std::string& selector) {
    return testing_support::eventually(
        [&] {
          if (!session_->switch_to_view(fragment)) return false;
          auto r = client().execute("return document.querySelector(arguments[0]) !== null;",
                                    Value::array({selector}));
          return r && *r == true;
        },
        15s);
  }
  // The speech engine ready and the session's audio tap made, as before a user's first key.
  bool ready() {
    const bool engine = testing_support::eventually(
        [&] {
          auto r = client().execute_async(
              kInvoke, Value::array({"stt_engine_status", Value{{"engine", "zipformer"}}}));
          return r && (*r)["ok"] == true && (*r)["value"].is_object() && (*r)["value"]["state"] == "ready";
        },
        30s);
    (void)testing_support::eventually(
        [&] {
          return testing_support::read_file(home_.data() / "translate-debug.log").find("TAP created") !=
                 std::string::npos;
        },
        15s);
    return engine;
  }
  // The end of the session's debug log, for a failure's message.
  std::string log_tail() const {
    const std::string log = testing_support::read_file(home_.data() / "translate-debug.log");
    return log.size() > 600 ? log.substr(log.size() - 600) : log;
  }
  void tap() {
    const auto key = XKeysymToKeycode(xt_, XK_Control_L);
    XTestFakeKeyEvent(xt_, key, True, CurrentTime);
    XSync(xt_, False);
    XTestFakeKeyEvent(xt_, key, False, CurrentTime);
    XSync(xt_, False);
  }

 private:
  testing_support::TempHome home_;
  Display* xt_ = nullptr;
  double started_ = 0;
  std::unique_ptr<testing_support::WebDriverSession> session_;
};

constexpr const char* kMainView = "#root > [data-window]";
constexpr const char* kTranslateView = ".tx-root.tx-mode-chat[data-window=\"translate\"]";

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
    if (!p.ok() || !p.open("", kMainView) || !p.ready()) {
      fault = "the program did not start or its engine never got ready";
      break;
    }
    p.tap();
    if (!p.open("#translate", kTranslateView)) {
      fault = "the translate key showed no translation window: " + p.log_tail();
      break;
    }
    const auto is_true = [](const vq::Result<Value>& r) { return r && *r == true; };
    if (!is_true(p.client().execute_async(kListen)) || !is_true(p.client().execute_async(kSettled))) {
      fault = "the window's page did not settle";
      break;
    }
    for (int i = 0; i < 400 && fault.empty(); ++i) {
      const bool is_update = i % 2 == 0;
      auto r = p.client().execute_async(kRound, Value::array({is_update ? "update" : "noop", i}));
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
      if (!p.ok() || !p.open("", kMainView)) {
        fault = "a start failed (WebKitWebDriver, the program or its page)";
        break;
      }
      auto second = p.client().execute_async(kSecondFrame, Value::array({kMainView}));
      if (!second || !second->is_number() || !p.ready()) {
        fault = "the main window never showed its view or the engine never got ready";
        break;
      }
      main_window.push_back(second->get<double>() - p.started());
      const double pressed = wall_ms();
      p.tap();
      if (!p.open("#translate", kTranslateView)) {
        fault = "the translate key showed no translation window: " + p.log_tail();
        break;
      }
      seen.push_back(wall_ms() - pressed);
      Value painted;
      (void)testing_support::eventually(
          [&] {
            auto r = p.client().execute(kFirstPaint);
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
