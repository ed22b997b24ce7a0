// What a grab costs the key it hands on, on a private X server: a key posted through XTest by a client of
// its own, timed to the KeyPress of a focused window on a third connection, while our tap holds a
// synchronous passive grab of that key and hands it on (the frozen keyboard replayed by the verdict), and
// while the same key is not grabbed. The two phases alternate in blocks within one run; the figures are the
// ratio of the medians and the time the grab adds at the 99th percentile. run-bench starts it inside
// support/with_x_session.sh, which sets VOXQUILL_BENCH_PRIVATE_X; without that it skips.
#include <benchmark/benchmark.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "platform/linux/x11/linux_event_tap.hpp"

// After the project headers: Xlib's macros would break other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int BLOCK = 50;
constexpr int BLOCKS = 16;  // alternately ungrabbed and grabbed

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

// The time of the window's next KeyPress of `key` (nothing within 2 s).
std::optional<Clock::time_point> next_press(Display* app, int key) {
  auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    while (XPending(app)) {
      XEvent e;
      XNextEvent(app, &e);
      if (e.type == KeyPress && static_cast<int>(e.xkey.keycode) == key) return Clock::now();
    }
    pollfd fd{ConnectionNumber(app), POLLIN, 0};
    poll(&fd, 1, 20);
  }
  return std::nullopt;
}

void BM_HotkeyGrabReplayToFocusedWindow(benchmark::State& state) {
  if (!std::getenv("VOXQUILL_BENCH_PRIVATE_X")) {
    state.SkipWithError("runs only on the private X server that run-bench starts");
    return;
  }
  Display* poster = XOpenDisplay(nullptr);
  Display* app = XOpenDisplay(nullptr);
  if (!poster || !app) {
    state.SkipWithError("no X display");
    return;
  }
  int key = XKeysymToKeycode(poster, XK_a);
  Window w = XCreateSimpleWindow(app, DefaultRootWindow(app), 0, 0, 100, 100, 0, 0, 0);
  XSelectInput(app, w, KeyPressMask | StructureNotifyMask);
  XMapWindow(app, w);
  for (XEvent e; XNextEvent(app, &e), e.type != MapNotify;) {
  }
  XSetInputFocus(app, w, RevertToParent, CurrentTime);
  XSync(app, False);

  auto role = platform::x11::make_linux_event_tap();
  auto created = role->create_tap([](const platform::TapEvent&) { return platform::TapVerdict::PassOn; });
  if (!created) {
    state.SkipWithError("no event tap");
    return;
  }
  std::unique_ptr<platform::Tap> tap = std::move(*created);
  std::thread tap_thread([&] { tap->run(); });
  platform::GrabSet grabbed;
  grabbed.keys = {{0, 0, false}};  // A, without modifiers

  for (auto _ : state) {
    std::vector<double> plain, through_grab;
    bool complete = true;
    for (int b = 0; b < BLOCKS && complete; ++b) {
      bool grab = b % 2 == 1;
      role->set_grab_set(grab ? grabbed : platform::GrabSet{});
      // The tap thread takes the change before its next event; give it that moment outside the timing.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (int i = 0; i < BLOCK && complete; ++i) {
        auto posted = Clock::now();
        XTestFakeKeyEvent(poster, key, True, CurrentTime);
        XFlush(poster);
        auto arrived = next_press(app, key);
        XTestFakeKeyEvent(poster, key, False, CurrentTime);
        XSync(poster, False);
        if (!arrived) {
          complete = false;
          break;
        }
        double us = std::chrono::duration<double, std::micro>(*arrived - posted).count();
        (grab ? through_grab : plain).push_back(us);
      }
    }
    if (!complete) {
      state.SkipWithError("a posted key did not reach the window");
      break;
    }
    double gm = percentile(through_grab, 0.5), pm = percentile(plain, 0.5);
    double gp = percentile(through_grab, 0.99), pp = percentile(plain, 0.99);
    state.counters["grabbed_median_us"] = gm;
    state.counters["plain_median_us"] = pm;
    state.counters["grabbed_p99_us"] = gp;
    state.counters["plain_p99_us"] = pp;
    state.counters["median_ratio"] = gm / pm;
    state.counters["p99_added_us"] = gp - pp;
  }

  tap->stop();
  tap_thread.join();
  tap.reset();
  XCloseDisplay(app);
  XCloseDisplay(poster);
}
BENCHMARK(BM_HotkeyGrabReplayToFocusedWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
