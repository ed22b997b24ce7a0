// The event tap's delivery delay on a private X server: a key posted through XTest by a client of its own,
// timed to our tap callback (the hot keys' own callback, with its key state and mapping) and, in the same
// run, to a bare XInput 2 raw-event listener on a connection of its own. The figures are ratios of the two.
// run-bench starts it inside support/with_x_session.sh, which sets VOXQUILL_BENCH_PRIVATE_X; without that it
// skips, so it never posts keys into a real desktop session.
#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "input/hotkey/listener.hpp"
#include "platform/linux/x11/linux_event_tap.hpp"

// After the project headers: Xlib's macros would break other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int SAMPLES = 400;

// Arrival stamps of one listener, one slot per sample.
struct Arrivals {
  std::vector<std::atomic<int64_t>> at = std::vector<std::atomic<int64_t>>(SAMPLES);
  std::atomic<int> next{0};
  void note() {
    int i = next.fetch_add(1);
    if (i < SAMPLES) at[i].store(Clock::now().time_since_epoch().count());
  }
};

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

bool wait_for(const std::atomic<int>& n, int want) {
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (n.load() < want) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void BM_HotkeyTapDelivery(benchmark::State& state) {
  if (!std::getenv("VOXQUILL_BENCH_PRIVATE_X")) {
    state.SkipWithError("runs only on the private X server that run-bench starts");
    return;
  }
  Display* poster = XOpenDisplay(nullptr);
  Display* bare = XOpenDisplay(nullptr);
  if (!poster || !bare) {
    state.SkipWithError("no X display");
    return;
  }
  int key = XKeysymToKeycode(poster, XK_a);

  // The bare listener.
  int opcode = 0, ev = 0, err = 0;
  XQueryExtension(bare, "XInputExtension", &opcode, &ev, &err);
  int major = 2, minor = 2;
  XIQueryVersion(bare, &major, &minor);
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
  XISelectEvents(bare, DefaultRootWindow(bare), &mask, 1);
  XSync(bare, False);
  Arrivals bare_at, ours_at;
  std::atomic<bool> stop{false};
  std::thread bare_thread([&] {
    while (!stop.load()) {
      if (!XPending(bare)) {
        // Blocks on the connection as our tap does.
        pollfd fd{ConnectionNumber(bare), POLLIN, 0};
        poll(&fd, 1, 100);
        continue;
      }
      XEvent e;
      XNextEvent(bare, &e);
      if (e.type == GenericEvent && e.xcookie.extension == opcode && XGetEventData(bare, &e.xcookie)) {
        if (e.xcookie.evtype == XI_RawKeyPress) bare_at.note();
        XFreeEventData(bare, &e.xcookie);
      }
    }
  });

  // Our tap with the hot keys' callback.
  auto role = platform::x11::make_linux_event_tap();
  auto tap_state = std::make_shared<hotkey::TapState>();
  auto callback = hotkey::make_tap_callback(tap_state, *role, runtime::real_clock());
  auto created = role->create_tap([&](const platform::TapEvent& e) {
    auto verdict = callback(e);
    if (e.type == platform::TapEventType::KeyDown) ours_at.note();
    return verdict;
  });
  if (!created) {
    stop.store(true);
    bare_thread.join();
    state.SkipWithError("no event tap");
    return;
  }
  std::unique_ptr<platform::Tap> tap = std::move(*created);
  std::thread tap_thread([&] { tap->run(); });

  std::vector<int64_t> posted(SAMPLES);
  for (auto _ : state) {
    bare_at.next.store(0);
    ours_at.next.store(0);
    bool complete = true;
    for (int i = 0; i < SAMPLES && complete; ++i) {
      posted[i] = Clock::now().time_since_epoch().count();
      XTestFakeKeyEvent(poster, key, True, CurrentTime);
      XFlush(poster);
      complete = wait_for(bare_at.next, i + 1) && wait_for(ours_at.next, i + 1);
      XTestFakeKeyEvent(poster, key, False, CurrentTime);
      XSync(poster, False);
    }
    if (!complete) {
      state.SkipWithError("a posted key did not arrive");
      break;
    }
    std::vector<double> ours, theirs;
    for (int i = 0; i < SAMPLES; ++i) {
      ours.push_back(static_cast<double>(ours_at.at[i].load() - posted[i]) / 1000.0);
      theirs.push_back(static_cast<double>(bare_at.at[i].load() - posted[i]) / 1000.0);
    }
    double om = percentile(ours, 0.5), bm = percentile(theirs, 0.5);
    double op = percentile(ours, 0.99), bp = percentile(theirs, 0.99);
    state.counters["ours_median_us"] = om;
    state.counters["bare_median_us"] = bm;
    state.counters["ours_p99_us"] = op;
    state.counters["bare_p99_us"] = bp;
    state.counters["median_ratio"] = om / bm;
    state.counters["p99_ratio"] = op / bp;
  }

  tap->stop();
  tap_thread.join();
  stop.store(true);
  bare_thread.join();
  XCloseDisplay(bare);
  XCloseDisplay(poster);
}
BENCHMARK(BM_HotkeyTapDelivery)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
