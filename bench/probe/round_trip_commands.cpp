// The round-trip benchmark's command and driver, linked into the overlay benchmarks' build of the real
// program. With VOXQUILL_BENCH_LAPS=<n> in its environment, this build waits until the main window's page has
// loaded and 5 s more, then has that page invoke `bench_lap` n + 1 times, each once the last one settled: the
// back end sees one arrival per page → back end → page round, so the steady-clock time between two arrivals
// is one whole round trip of a cheap synchronous command through the real program's loop (the window thread,
// the main queue, the answer's script). It prints each interval as "lap <µs>", then "done". Without the
// variable `bench_lap` only answers.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/bridge/bridge.hpp"
#include "application/commands/commands.hpp"
#include "application/shell/startup.hpp"
#include "platform/platform.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Clock::time_point> g_arrivals;
bool g_main_loaded = false;

void run_laps(int n) {
  {
    std::unique_lock lock(g_mu);
    g_cv.wait(lock, [] { return g_main_loaded; });
  }
  std::this_thread::sleep_for(5s);  // the page's own first reads settle
  {
    std::lock_guard lock(g_mu);
    g_arrivals.clear();
  }
  (void)platform::current()->desktop_shell().run_script(
      "main", "(async () => { for (let i = 0; i <= " + std::to_string(n) +
                  "; ++i) await window.__voxquill.invoke('bench_lap'); })()");
  std::unique_lock lock(g_mu);
  g_cv.wait(lock, [n] { return g_arrivals.size() > static_cast<std::size_t>(n); });
  for (std::size_t i = 1; i < g_arrivals.size(); ++i)
    std::printf("lap %.1f\n",
                std::chrono::duration<double, std::micro>(g_arrivals[i] - g_arrivals[i - 1]).count());
  std::printf("done\n");
  std::fflush(stdout);
}

const bool ADDED = shell::add_command_registrar([](commands::CommandTable& t) {
  t.add(commands::Declaration{"bench_lap", commands::Mode::Sync, {}, commands::MAIN, {}},
        [](const commands::Context&, const commands::Args&) -> commands::Answer {
          {
            std::lock_guard lock(g_mu);
            g_arrivals.push_back(Clock::now());
          }
          g_cv.notify_all();
          return commands::answer_null();
        });
  static std::once_flag once;
  const char* n = std::getenv("VOXQUILL_BENCH_LAPS");
  if (!n) return;
  std::call_once(once, [n] {
    bridge::add_window_listener([](const platform::WindowEvent& e) {
      if (e.kind != platform::WindowEventKind::Loaded || e.label != "main") return;
      std::lock_guard lock(g_mu);
      g_main_loaded = true;
      g_cv.notify_all();
    });
    std::thread(run_laps, std::atoi(n)).detach();
  });
});

}  // namespace
