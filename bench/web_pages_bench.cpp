// The main window's own pages under WebDriver on run-bench's private Xvfb: what a click costs until the first
// frame that shows its result, timed inside the page. A capturing click listener takes performance.now() as
// the click reaches the page; a requestAnimationFrame loop started there takes it again in the first frame
// whose DOM holds the awaited result. The clicks are WebDriver element clicks on the real program (the built
// front end), started by WebKitWebDriver in a temporary HOME whose model host is a closed loopback port.
//
// - BM_WebModelsPageAgain_Xvfb: the Models settings page shown again (a click in the sidebar) until every row
//   shows what it shows once its checks have answered, against a click on the General page until that page
//   is whole. Both from the Dictation page, alternating, after both pages were shown once.
// - BM_WebOnboardingContinue_Xvfb: in the first-run onboarding (a HOME without settings.json), each step's
//   footer button until the next step's first frame, against a click on another model set on the "Choose
//   models" step, which re-renders that same step with the new choice.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "mpris_player.hpp"  // eventually
#include "temp_home.hpp"
#include "webdriver.hpp"

namespace {

using testing_support::TempHome;
using testing_support::WebDriverSession;
using vq::json::Value;

// Installed once per page (the page never reloads): the click listener, the awaited results and the
// page signatures the rounds compare against.
constexpr const char* INSTALL = R"JS(
  if (!window.__vqBench) {
    const b = (window.__vqBench = { armed: null, result: null });
    const page = () => document.querySelector('.vq-settings-page');
    b.sig = {
      // Every model row as it reads, with its radio's state.
      models: () => [...document.querySelectorAll('.vq-settings-page .vq-model-row')]
        .map((r) => r.textContent + (r.querySelector('input')?.checked ? ' *' : '')).join('\n'),
      // The whole settings page.
      page: () => (page() ? page().getAttribute('aria-label') + '\n' +
        page().innerHTML.replace(/ (id|for|aria-labelledby|aria-describedby|aria-controls)="[^"]*"/g, '') : ''),
      // The onboarding step whose header and footer are both in the DOM ('' otherwise).
      step: () => {
        const h = document.querySelector('.vq-ob-header');
        const f = document.querySelector('.vq-ob-footer');
        return h && f && h.dataset.step === f.dataset.step ? h.dataset.step : '';
      },
      // The model set that reads chosen.
      chosen: () => document.querySelector('.vq-model-set[aria-checked=true]')?.dataset.set ?? '',
    };
    // Where the time before the frame goes: the end of the page's own handling of the click (React's render,
    // commit and the effects it runs at once).
    window.addEventListener('click', () => queueMicrotask(() => { b.handled = performance.now(); }));
    document.addEventListener('click', () => {
      const a = b.armed;
      if (!a) return;
      b.armed = null;
      const t0 = performance.now();
      let frames = 0;
      const tick = () => requestAnimationFrame(() => {
        const now = performance.now();
        frames++;
        const s = b.sig[a.kind]();
        const hit = a.not ? s !== '' && s !== a.target : s === a.target;
        if (hit) b.result = [now - t0, frames, b.handled - t0];
        else if (now - t0 > 10000) b.result = [-1, frames];
        else tick();
      });
      tick();
    }, true);
  }
  return true;
)JS";

// Arms the next click: arguments kind, target, not (a different non-empty signature is awaited).
constexpr const char* ARM = R"JS(
  window.__vqBench.result = null;
  window.__vqBench.armed = { kind: arguments[0], target: arguments[1], not: arguments[2] };
  return true;
)JS";

// The armed click's figure once its frame came: [ms, frames drawn until then] (ms -1 when it never came
// within 10 s).
constexpr const char* COLLECT = R"JS(
  const done = arguments[arguments.length - 1];
  const poll = () => (window.__vqBench.result !== null ? done(window.__vqBench.result) : setTimeout(poll, 20));
  poll();
)JS";

// A signature once it stayed the same for 800 ms (at most 8 s): what the page shows when its checks answered.
constexpr const char* SETTLED = R"JS(
  const [kind] = arguments;
  const done = arguments[arguments.length - 1];
  let last = window.__vqBench.sig[kind]();
  let since = performance.now();
  const start = since;
  const poll = () => {
    const s = window.__vqBench.sig[kind]();
    const now = performance.now();
    if (s !== last) { last = s; since = now; }
    if ((now - since >= 800 && s !== '') || now - start > 8000) done(s);
    else setTimeout(poll, 50);
  };
  poll();
)JS";

constexpr const char* PAUSE = R"JS(
  const done = arguments[arguments.length - 1];
  setTimeout(() => done(true), arguments[0]);
)JS";

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

class Page {
 public:
  explicit Page(const TempHome& home)
      : session_(
            VOXQUILL_BENCH_APP_BIN,
            home.env({{"VOXQUILL_PLATFORM", "linux"},
                      {"LANG", "en_US.UTF-8"},
                      // A closed port: the model host's downloads fail at once, nothing leaves the machine.
                      {"VOXQUILL_SERVER_BASE", "http://127.0.0.1:9"}})) {}

  bool start(const std::string& ready_css) {
    if (!session_.ok() || !session_.switch_to_view("")) return false;
    const bool ready = testing_support::eventually(
        [&] {
          auto r = c().execute("return !!document.querySelector(arguments[0]);", Value::array({ready_css}));
          return r && *r == true;
        },
        std::chrono::seconds(20));
    return ready && c().execute(INSTALL).has_value();
  }

  testing_support::WebDriverClient& c() { return session_.client(); }

  // Per timed click: the end of the page's own handling, in ms after the click.
  std::vector<double> handled;

  bool click(const std::string& css) {
    auto id = c().find_css(css);
    return id && c().click(*id).has_value();
  }
  void pause(int ms) { (void)c().execute_async(PAUSE, Value::array({ms})); }
  std::string settled(const std::string& kind) {
    auto s = c().execute_async(SETTLED, Value::array({kind}));
    return s && s->is_string() ? s->get<std::string>() : "";
  }
  std::string now(const std::string& kind) {
    auto s = c().execute("return window.__vqBench.sig[arguments[0]]();", Value::array({kind}));
    return s && s->is_string() ? s->get<std::string>() : "";
  }
  // Clicks `css` with `kind` armed; the figure in ms, or -1. `frames` counts the frames drawn until then (1:
  // the first frame after the click already showed it).
  double timed_click(const std::string& css, const std::string& kind, const std::string& target, bool differs,
                     std::vector<double>* frames = nullptr) {
    if (!c().execute(ARM, Value::array({kind, target, differs}))) return -1;
    if (!click(css)) return -1;
    auto r = c().execute_async(COLLECT);
    if (!r || !r->is_array() || r->size() < 2) return -1;
    if (frames) frames->push_back((*r)[1].get<double>());
    if (r->size() == 3) handled.push_back((*r)[2].get<double>());
    return (*r)[0].get<double>();
  }

 private:
  WebDriverSession session_;
};

std::string nav(int index) { return ".vq-nav-list > button:nth-of-type(" + std::to_string(index) + ")"; }

void BM_WebModelsPageAgain_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  constexpr int DICTATION = 3, MODELS = 5, GENERAL = 7;
  TempHome home;
  home.write_settings();
  Page page(home);
  if (!page.start(".vq-nav-list")) {
    state.SkipWithError("the program or its page did not start");
    return;
  }
  // Both pages once, until their checks answered: what a round awaits.
  page.click(nav(MODELS));
  const std::string models = page.settled("models");
  page.click(nav(GENERAL));
  const std::string general = page.settled("page");
  if (models.empty() || general.empty()) {
    state.SkipWithError("a page showed nothing");
    return;
  }
  std::vector<double> m;
  std::vector<double> g;
  std::vector<double> mf;
  std::vector<double> gf;
  std::vector<double> mh;
  std::vector<double> gh;
  int missed = 0;
  for (auto _ : state) {
    for (int i = 0; i < 30; ++i) {
      for (int k = 0; k < 2; ++k) {
        const bool to_models = (i + k) % 2 == 0;
        page.click(nav(DICTATION));
        page.settled("page");
        const double ms = to_models ? page.timed_click(nav(MODELS), "models", models, false, &mf)
                                    : page.timed_click(nav(GENERAL), "page", general, false, &gf);
        if (ms < 0)
          ++missed;
        else
          (to_models ? m : g).push_back(ms);
        if (!page.handled.empty()) (to_models ? mh : gh).push_back(page.handled.back());
        page.handled.clear();
        // The shown page's own checks answer before the next round.
        page.pause(300);
      }
    }
  }
  state.counters["models_p50_ms"] = median(m);
  state.counters["general_p50_ms"] = median(g);
  state.counters["ratio"] = median(g) > 0 ? median(m) / median(g) : 0;
  state.counters["models_max_ms"] = m.empty() ? 0 : *std::max_element(m.begin(), m.end());
  state.counters["models_frames_p50"] = median(mf);
  state.counters["general_frames_p50"] = median(gf);
  state.counters["models_handled_p50_ms"] = median(mh);
  state.counters["general_handled_p50_ms"] = median(gh);
  state.counters["missed"] = missed;
}
BENCHMARK(BM_WebModelsPageAgain_Xvfb)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WebOnboardingContinue_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  const std::string footer = ".vq-ob-buttons > button.vq-ob-button:last-of-type";
  std::map<std::string, std::vector<double>> next;  // by the step the click left
  std::map<std::string, std::vector<double>> next_frames;
  std::map<std::string, std::vector<double>> next_handled;
  std::vector<double> same;
  std::vector<double> same_handled;
  int missed = 0;
  for (auto _ : state) {
    for (int walk = 0; walk < 8; ++walk) {
      TempHome home;  // no settings.json: a first start
      Page page(home);
      // The step line shows once the machine's specs are in.
      if (!page.start(".vq-onboarding-stepname[style*=visible]")) {
        state.SkipWithError("the program or its onboarding did not start");
        return;
      }
      for (int n = 0; n < 10; ++n) {
        const std::string step = page.settled("step");
        if (step.empty() || step == "done") break;
        if (step == "models") {
          // Another set picked, in turn between two that are not locked: the same step drawn again.
          auto ids = page.c().execute(
              "return [...document.querySelectorAll('.vq-model-set:not([aria-disabled=true])')]"
              ".map((e) => e.dataset.set);");
          if (ids && ids->is_array() && ids->size() >= 2) {
            for (int i = 0; i < 6; ++i) {
              const std::string id = (*ids)[static_cast<size_t>(i % 2)].get<std::string>();
              if (page.now("chosen") == id) continue;
              const double ms =
                  page.timed_click(".vq-model-set[data-set=\"" + id + "\"]", "chosen", id, false);
              if (ms < 0)
                ++missed;
              else
                same.push_back(ms);
              if (!page.handled.empty()) same_handled.push_back(page.handled.back());
              page.handled.clear();
              page.settled("chosen");
            }
          }
        }
        // A step may move on by itself (permissions granted while it is shown): then there is no click.
        if (page.now("step") != step) continue;
        const double ms = page.timed_click(footer, "step", step, true, &next_frames[step]);
        if (ms < 0)
          ++missed;
        else
          next[step].push_back(ms);
        if (!page.handled.empty()) next_handled[step].push_back(page.handled.back());
        page.handled.clear();
      }
    }
  }
  const double base = median(same);
  state.counters["same_step_p50_ms"] = base;
  for (const auto& [step, v] : next) {
    state.counters["from_" + step + "_p50_ms"] = median(v);
    state.counters["from_" + step + "_ratio"] = base > 0 ? median(v) / base : 0;
    state.counters["from_" + step + "_frames_p50"] = median(next_frames[step]);
    state.counters["from_" + step + "_handled_p50_ms"] = median(next_handled[step]);
  }
  state.counters["same_step_handled_p50_ms"] = median(same_handled);
  state.counters["missed"] = missed;
}
BENCHMARK(BM_WebOnboardingContinue_Xvfb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
