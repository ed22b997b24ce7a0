// The translation window benchmarks' added commands, linked into a build of the real program with its real
// front end:
// - `bench_emit_translate`: the translation window's page asks the desktop to send it an event from C++ and
//   learns the wall-clock time at which the event was sent (milliseconds since the epoch, the clock of the
//   page's performance.timeOrigin);
// - `bench_play_translate`: a script of `voxquill://translate-update` payloads, each with its delay from the
//   call, played to the translation window from C++ on a queue of its own, so that the page runs no script of
//   the benchmark while a session's updates reach it; answers at once with the number of updates queued.
#include <chrono>
#include <string>

#include "application/commands/commands.hpp"
#include "application/shell/startup.hpp"
#include "base/app/events.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "voxquill/json.hpp"

namespace {

using commands::Answer;
using commands::Args;
using commands::Context;

const bool kAdded = shell::add_command_registrar([](commands::CommandTable& t) {
  t.add(
      commands::Declaration{"bench_emit_translate",
                            commands::Mode::Sync,
                            {commands::param<std::string>("event"), commands::param<std::string>("payload")},
                            commands::TRANSLATE,
                            {}},
      [](const Context& c, const Args& a) -> Answer {
        auto event = a.get<std::string>("event");
        auto payload = a.get<std::string>("payload");
        if (!event || !payload)
          return commands::reject("invalid arguments of command `bench_emit_translate`");
        auto value = vq::json::parse(*payload);
        if (!value) return commands::reject(value.error());
        const double at =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const bool sent = app::emit_to_window(c.app, "translate", *event, *value);
        return commands::answer(vq::json::Value{{"at", at}, {"sent", sent}});
      });
  t.add(commands::Declaration{"bench_play_translate",
                              commands::Mode::Sync,
                              {commands::param<std::string>("script")},
                              commands::TRANSLATE,
                              {}},
        [](const Context& c, const Args& a) -> Answer {
          auto text = a.get<std::string>("script");
          if (!text) return commands::reject("invalid arguments of command `bench_play_translate`");
          auto script = vq::json::parse(*text);
          if (!script) return commands::reject(script.error());
          if (!script->is_array()) return commands::reject("the script is not an array");
          static runtime::SerialQueue player{"bench-player", runtime::real_clock()};
          const auto start = player.clock().now();
          const app::AppHandle* handle = c.app;
          std::size_t queued = 0;
          for (const auto& step : *script) {
            if (!step.is_array() || step.size() != 2 || !step[0].is_number()) continue;
            const auto delay = std::chrono::duration_cast<runtime::Duration>(
                std::chrono::duration<double, std::milli>(step[0].get<double>()));
            player.post_at(start + delay, [handle, payload = step[1]] {
              app::emit_to_window(handle, "translate", "voxquill://translate-update", payload);
            });
            ++queued;
          }
          return commands::answer(vq::json::Value{{"queued", static_cast<double>(queued)}});
        });
});

}  // namespace
