// The round-trip benchmark's two added commands, linked into the overlay benchmarks' build of the real
// program: a page that invokes `bench_lap` again each time the last one settled makes the back end see one
// arrival per page → back end → page round, so the steady-clock time between two arrivals is one whole round
// trip of a cheap synchronous command through the real program's loop (the window thread, the main queue, the
// answer's script). `bench_laps` answers those intervals in microseconds and starts a new series.
#include <chrono>
#include <mutex>
#include <vector>

#include "application/commands/commands.hpp"
#include "application/shell/startup.hpp"
#include "voxquill/json.hpp"

namespace {

using commands::Answer;
using commands::Args;
using commands::Context;
using Clock = std::chrono::steady_clock;

std::mutex g_mu;
std::vector<Clock::time_point> g_arrivals;

const bool kAdded = shell::add_command_registrar([](commands::CommandTable& t) {
  t.add(commands::Declaration{"bench_lap", commands::Mode::Sync, {}, commands::MAIN, {}},
        [](const Context&, const Args&) -> Answer {
          std::lock_guard lock(g_mu);
          g_arrivals.push_back(Clock::now());
          return commands::answer_null();
        });
  t.add(commands::Declaration{"bench_laps", commands::Mode::Sync, {}, commands::MAIN, {}},
        [](const Context&, const Args&) -> Answer {
          std::vector<Clock::time_point> arrivals;
          {
            std::lock_guard lock(g_mu);
            arrivals.swap(g_arrivals);
          }
          vq::json::Value laps = vq::json::Value::array();
          for (std::size_t i = 1; i < arrivals.size(); ++i)
            laps.push_back(std::chrono::duration<double, std::micro>(arrivals[i] - arrivals[i - 1]).count());
          return commands::answer(std::move(laps));
        });
});

}  // namespace
