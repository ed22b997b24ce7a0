// Paste-last and the learning watch's reading, on the real clock.
//
// `BM_PasteLast_*` time one press of the paste-last key over the fixed waits of the paste inside it (20 ms
// before the stroke, 300 ms after it), each iteration pasting the last dictation's text again at the caret of
// a ready field (the application's tree was switched on before). `ratio` is the figure: target at most 1.09
// on the simulated desktop, at most 1.37 in the GTK text fixture's entry through the Linux roles on a private
// X server with AT-SPI (run-bench starts it; the case skips itself elsewhere). `pasted` counts confirmed
// pastes (the paste generation moved on).
//
// `BM_WatchPoll_Xvfb` times, in turn in each iteration, one reading of the watch loop (the process's focused
// element, compared with the watched field, then its value) and a bare libatspi read of the same entry's
// text on the thread that dispatches libatspi's connections. `ratio` is the watch reading's total over the
// bare reads' total: target at most 1.3. `same` counts iterations where both read the same text; `focus_us`
// is the focused-element query of the reading alone, timed on its own after the two.
#include <atspi/atspi.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "desktop_bench.hpp"
#include "dictation/learning/watch.hpp"
#include "dictation/paste_last/paste_last.hpp"
#include "input/flow_hooks/flags.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "text_fixture_process.hpp"

namespace {

constexpr const char* FIXTURE_ENTRY = "text entry 6 Notes:";

// Presses of the paste-last key on one desktop, with a confirmed dictation to paste again.
struct PasteLastPresser {
  explicit PasteLastPresser(const desktop::Desktop& d) : env{d, nullptr, {}} {
    std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
    dictation_pipeline::LAST_PASTED.value =
        undo_rewrite::LastPasted{"so we meet at noon", " We meet at noon.", false};
  }
  ~PasteLastPresser() {
    std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
    dictation_pipeline::LAST_PASTED.value.reset();
  }
  bool press() {
    const auto before = learning::NEWEST_PASTE.load();
    paste_last::paste_last(runtime, env);
    return learning::NEWEST_PASTE.load() != before;
  }

  paste_last::PasteLastEnv env;
  state::SharedRuntimeState runtime = state::make_runtime_state();
};

void BM_PasteLast_Sim(benchmark::State& state) {
  desktop_bench::SimEditor editor("Notes:");
  (void)ax_text::wake(editor.d, editor.PID);  // a ready field: the tree was switched on before
  PasteLastPresser presser(editor.d);
  desktop_bench::time_over(state, desktop_bench::PASTE_FIXED_WAITS, "pasted",
                           [&] { return presser.press(); });
}

void BM_PasteLast_Xvfb(benchmark::State& state) {
  if (!desktop_bench::private_x_session(state)) return;
  desktop_bench::LinuxDesktop linux_desktop;
  testing_support::TextFixtureProcess fx;
  if (!fx.ok() || fx.ask(FIXTURE_ENTRY) != "ok" ||
      !testing_support::focus_fixture_field(fx, linux_desktop.d, "entry")) {
    state.SkipWithError("the text fixture did not start");
    return;
  }
  // GTK and AT-SPI connect on first use, once per process: one paste before the measured ones.
  PasteLastPresser presser(linux_desktop.d);
  (void)presser.press();
  desktop_bench::time_over(state, desktop_bench::PASTE_FIXED_WAITS, "pasted",
                           [&] { return presser.press(); });
}

// The focused object of the process `pid` found with libatspi alone (a new reference), else nothing; runs on
// libatspi's thread after the Linux roles initialised it.
AtspiAccessible* focused_object(std::int32_t pid) {
  std::function<AtspiAccessible*(AtspiAccessible*, int)> find = [&](AtspiAccessible* a,
                                                                    int depth) -> AtspiAccessible* {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    if (states) g_object_unref(states);
    if (focused) return static_cast<AtspiAccessible*>(g_object_ref(a));
    if (depth > 20) return nullptr;
    const gint n = atspi_accessible_get_child_count(a, nullptr);
    for (gint i = 0; i < n; ++i) {
      AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
      if (!c) continue;
      AtspiAccessible* hit = find(c, depth + 1);
      g_object_unref(c);
      if (hit) return hit;
    }
    return nullptr;
  };
  AtspiAccessible* desktop = atspi_get_desktop(0);
  AtspiAccessible* out = nullptr;
  const gint n = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < n && !out; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<std::int32_t>(atspi_accessible_get_process_id(app, nullptr)) == pid) out = find(app, 0);
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return out;
}

// The whole text of `a` read with one libatspi call; nothing when it has no text or the read fails.
std::optional<std::string> bare_text(AtspiAccessible* a) {
  AtspiText* text = atspi_accessible_get_text_iface(a);
  if (!text) return std::nullopt;
  GError* err = nullptr;
  gchar* s = atspi_text_get_text(text, 0, -1, &err);
  g_object_unref(text);
  if (err) {
    g_error_free(err);
    return std::nullopt;
  }
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

void BM_WatchPoll_Xvfb(benchmark::State& state) {
  if (!desktop_bench::private_x_session(state)) return;
  desktop_bench::LinuxDesktop linux_desktop;
  const desktop::Desktop& d = linux_desktop.d;
  testing_support::TextFixtureProcess fx;
  if (!fx.ok() || fx.ask(FIXTURE_ENTRY) != "ok" || !testing_support::focus_fixture_field(fx, d, "entry")) {
    state.SkipWithError("the text fixture did not start");
    return;
  }
  const std::int32_t pid = fx.pid();
  (void)ax_text::wake(d, pid);
  const auto watched = ax_text::focused_element_in(d, pid);
  AtspiAccessible* entry = platform::glib::call_on_main_context<AtspiAccessible*>([pid] {
                             return focused_object(pid);
                           }).value_or(nullptr);
  if (!watched || !entry) {
    state.SkipWithError("the fixture's entry was not found");
    return;
  }

  double poll_total = 0;
  double bare_total = 0;
  double focus_total = 0;
  int same = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const learning::FieldReading reading = learning::read_field(d, pid, *watched);
    const auto t1 = std::chrono::steady_clock::now();
    const auto bare = platform::glib::call_on_main_context<std::optional<std::string>>(
        [entry] { return bare_text(entry); });
    const auto t2 = std::chrono::steady_clock::now();
    (void)ax_text::focused_element(d, pid);
    focus_total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t2).count();
    poll_total += std::chrono::duration<double>(t1 - t0).count();
    bare_total += std::chrono::duration<double>(t2 - t1).count();
    if (reading.focused && reading.value && bare && *bare && *reading.value == **bare) ++same;
  }
  platform::glib::post_to_main_context([entry] { g_object_unref(entry); });
  state.counters["ratio"] = bare_total > 0 ? poll_total / bare_total : 0;
  state.counters["poll_us"] = poll_total / static_cast<double>(state.iterations()) * 1e6;
  state.counters["bare_us"] = bare_total / static_cast<double>(state.iterations()) * 1e6;
  state.counters["focus_us"] = focus_total / static_cast<double>(state.iterations()) * 1e6;
  state.counters["same"] = same;
}

BENCHMARK(BM_PasteLast_Sim)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_PasteLast_Xvfb)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_WatchPoll_Xvfb)->Unit(benchmark::kMicrosecond)->Iterations(200)->UseRealTime();

}  // namespace
