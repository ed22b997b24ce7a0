// Paste-last pressed as a user presses it on run-bench's private X server: the default binding
// Control+Super+V posted through XTest by a client of its own, V held 150 ms, through the hot-key listener on
// the Linux event tap, pasting into the GTK fixture's entry. `landed` counts presses whose text reached the
// entry and was confirmed as pasted.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "desktop_bench.hpp"
#include "input/app_input/paste.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/hotkey/listener.hpp"
#include "input/hotkey/tap_state.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "text_fixture_process.hpp"

// After the project headers: Xlib's macros would break other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

void BM_PasteLastHeld150ms_Xvfb(benchmark::State& state) {
  if (!desktop_bench::private_x_session(state)) return;
  settings::reset_user_settings_for_tests();
  desktop_bench::LinuxDesktop linux_desktop;
  const auto& d = linux_desktop.d;
  testing_support::TextFixtureProcess fx;
  if (!fx.ok() || fx.ask("text entry 0 ") != "ok" || !testing_support::focus_fixture_field(fx, d, "entry")) {
    state.SkipWithError("the text fixture did not start");
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::optional<app_input::PasteOutcome> outcome;
  dictation_pipeline::FlowHooks hooks;
  hooks.paste_last = [&](const state::SharedRuntimeState&) {
    auto r = app_input::paste_text(d, "held", app_input::ClipboardPolicy::KeepUnlessPasted,
                                   app_input::FrontmostTarget{}, app_input::always_guard(), nullptr);
    std::lock_guard lock(mu);
    outcome = r.outcome;
    cv.notify_all();
  };
  dictation_pipeline::install_flow_hooks(hooks);
  auto listener = std::make_unique<hotkey::HotkeyListener>(
      nullptr, state::make_runtime_state(), linux_desktop.platform->event_tap(), runtime::real_clock());
  listener->start();
  for (int i = 0; i < 500 && !hotkey::event_tap_active(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Display* xt = XOpenDisplay(nullptr);
  if (!xt || !hotkey::event_tap_active()) {
    state.SkipWithError("no tap or no XTest client");
    return;
  }
  const int ctrl = XKeysymToKeycode(xt, XK_Control_L), super = XKeysymToKeycode(xt, XK_Super_L),
            v = XKeysymToKeycode(xt, XK_v);
  auto key = [&](int kc, bool down) {
    XTestFakeKeyEvent(xt, kc, down, CurrentTime);
    XSync(xt, False);
  };
  int landed = 0;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    (void)fx.ask("text entry 0 ");
    {
      std::lock_guard lock(mu);
      outcome.reset();
    }
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    key(ctrl, true);
    key(super, true);
    key(v, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the user holds the keys
    key(v, false);
    key(super, false);
    key(ctrl, false);
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(3), [&] { return outcome.has_value(); });
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool pasted = outcome == app_input::PasteOutcome::Pasted;
    lock.unlock();
    state.PauseTiming();
    if (pasted && fx.ask("get entry") == "held") ++landed;
    state.ResumeTiming();
  }
  listener.reset();
  dictation_pipeline::install_flow_hooks({});
  XCloseDisplay(xt);
  state.counters["landed"] = landed;
  state.counters["ms"] = total / static_cast<double>(state.iterations()) * 1e3;
}

BENCHMARK(BM_PasteLastHeld150ms_Xvfb)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
