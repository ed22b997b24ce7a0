// The focused-field lookup on run-bench's private X server and accessibility bus, alone and with a crowded
// desktop (another application with 4,000 labels and one that hangs), and the frontmost application's
// desktop entry from the index against reading every entry anew.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "desktop_bench.hpp"
#include "input/ax_text/ax_text.hpp"
#include "platform/linux/linux_app_registry.hpp"
#include "platform/linux/x11/linux_workspace.hpp"
#include "text_fixture_process.hpp"

namespace {

// Waits, at most 5 s, until the fixture has answered every question within 20 ms for 300 ms on end: a
// fixture that was just given 4,000 labels answers "ok" at once, then spends a few hundred milliseconds
// laying them out and drawing them, and a lookup timed meanwhile measures that start-up, not the desktop.
bool settled(testing_support::TextFixtureProcess& p) {
  using std::chrono::steady_clock;
  const auto give_up = steady_clock::now() + std::chrono::seconds(5);
  auto quiet_since = steady_clock::now();
  while (steady_clock::now() < give_up) {
    const auto t0 = steady_clock::now();
    if (p.ask("get no-such-field") != "error") return false;  // the fixture is gone
    const auto t1 = steady_clock::now();
    if (t1 - t0 > std::chrono::milliseconds(20)) quiet_since = t1;
    if (t1 - quiet_since >= std::chrono::milliseconds(300)) return true;
    runtime::real_clock().sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Times `focused_element_in` of the fixture whose entry has the focus; `ms` is the mean lookup, `p50` the
// median, `first` the first lookup, `worst` the slowest; `found` counts lookups that named the entry.
void focus_lookups(benchmark::State& state, bool crowded) {
  if (!desktop_bench::private_x_session(state)) return;
  desktop_bench::LinuxDesktop linux_desktop;
  const auto& d = linux_desktop.d;
  std::unique_ptr<testing_support::TextFixtureProcess> labels, hung;
  if (crowded) {
    labels = std::make_unique<testing_support::TextFixtureProcess>();
    hung = std::make_unique<testing_support::TextFixtureProcess>();
    if (!labels->ok() || labels->ask("labels 4000") != "ok" || !hung->ok() || !settled(*labels)) {
      state.SkipWithError("the crowd did not start");
      return;
    }
  }
  testing_support::TextFixtureProcess fx;
  if (!fx.ok() || fx.ask("text entry 0 lookup") != "ok" ||
      !testing_support::focus_fixture_field(fx, d, "entry")) {
    state.SkipWithError("the text fixture did not start");
    return;
  }
  if (hung) kill(hung->pid(), SIGSTOP);  // answers nothing from now on
  double total = 0, first = -1, worst = 0;
  std::vector<double> each;
  int found = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto el = ax_text::focused_element_in(d, fx.pid());
    const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    total += dt;
    each.push_back(dt);
    if (first < 0) first = dt;
    worst = std::max(worst, dt);
    if (el && el->value() == "lookup") ++found;
  }
  if (hung) kill(hung->pid(), SIGCONT);
  state.counters["ms"] = total / static_cast<double>(state.iterations()) * 1e3;
  state.counters["found"] = found;
  state.counters["first"] = first * 1e3;
  if (!each.empty()) {
    std::nth_element(each.begin(), each.begin() + each.size() / 2, each.end());
    state.counters["p50"] = each[each.size() / 2] * 1e3;
  }
  state.counters["worst"] = worst * 1e3;
}

void BM_FocusLookup_Xvfb_Alone(benchmark::State& state) { focus_lookups(state, false); }
void BM_FocusLookup_Xvfb_Crowded(benchmark::State& state) { focus_lookups(state, true); }

// 407 desktop entries (as on a desktop installation), the one looked for among the last.
struct EntryFolder {
  EntryFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "voxquill-entries-XXXXXX").string();
    if (mkdtemp(tmpl.data())) dir = tmpl;
    dirs = {dir};
    for (int i = 0; i < 407; ++i) {
      std::ofstream(dir / ("org.example.App" + std::to_string(i) + ".desktop"))
          << "[Desktop Entry]\nType=Application\nName=App " << i << "\nExec=app" << i
          << "\nIcon=app\nStartupWMClass=app-" << i << "\nCategories=Utility;\n";
    }
  }
  ~EntryFolder() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::vector<std::filesystem::path> dirs;
};

void BM_DesktopEntry_Index(benchmark::State& state) {
  EntryFolder folder;
  platform::DesktopEntryIndex index;
  int found = 0;
  for (auto _ : state) found += index.for_class("app-400", folder.dirs) ? 1 : 0;
  state.counters["found"] = found;
  state.counters["readings"] = index.readings();
}

void BM_DesktopEntry_ReadEveryEntry(benchmark::State& state) {
  EntryFolder folder;
  int found = 0;
  for (auto _ : state) found += platform::x11::desktop_entry_for_class("app-400", folder.dirs) ? 1 : 0;
  state.counters["found"] = found;
}

BENCHMARK(BM_FocusLookup_Xvfb_Alone)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_FocusLookup_Xvfb_Crowded)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();
BENCHMARK(BM_DesktopEntry_Index)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DesktopEntry_ReadEveryEntry)->Unit(benchmark::kMicrosecond);

}  // namespace
