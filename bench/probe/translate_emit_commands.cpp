// The translation window benchmarks' added commands, linked into a build of the real program with its real
// front end:
// - `bench_emit_translate`: the translation window's page asks the desktop to send it an event from C++ and
//   learns the wall-clock time at which the event was sent (milliseconds since the epoch, the clock of the
//   page's performance.timeOrigin);
// - `bench_play_translate`: a script of `voxquill://translate-update` payloads, each with its delay from the
//   call, played to the translation window from C++ on a queue of its own, so that the page runs no script of
//   the benchmark while a session's updates reach it; answers at once with the number of updates queued;
// - `bench_note`: a page hands the benchmark a text, printed as "note <text>" on standard output.
//
// With VOXQUILL_BENCH_CONTROL=<a named pipe> in its environment the program is driven without WebDriver, so
// that its views paint as a user's do (WebDriver's --automation keeps the GL compositor): it prints
// "loaded <label>" whenever a window's page has loaded, and reads lines from the pipe: "play <script>" plays
// a script as `bench_play_translate` does, "run <label> <script>" runs a script in that window's page (which
// answers through `bench_note`).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "application/bridge/bridge.hpp"
#include "application/commands/commands.hpp"
#include "application/shell/startup.hpp"
#include "base/app/app_handle.hpp"
#include "base/app/events.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "platform/platform.hpp"
#include "voxquill/json.hpp"

namespace {

using commands::Answer;
using commands::Args;
using commands::Context;

std::mutex g_out;

void print_line(const std::string& line) {
  std::lock_guard lock(g_out);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Queues the updates of a script ([[delay ms, payload], ...]) on the player's queue; the number queued.
std::size_t play(const app::AppHandle* handle, const vq::json::Value& script) {
  static runtime::SerialQueue player{"bench-player", runtime::real_clock()};
  const auto start = player.clock().now();
  std::size_t queued = 0;
  for (const auto& step : script) {
    if (!step.is_array() || step.size() != 2 || !step[0].is_number()) continue;
    const auto delay = std::chrono::duration_cast<runtime::Duration>(
        std::chrono::duration<double, std::milli>(step[0].get<double>()));
    player.post_at(start + delay, [handle, payload = step[1]] {
      app::emit_to_window(handle, "translate", "voxquill://translate-update", payload);
    });
    ++queued;
  }
  return queued;
}

void serve_control(const std::string& pipe) {
  std::ifstream in(pipe);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("play ", 0) == 0) {
      auto script = vq::json::parse(line.substr(5));
      print_line(script && script->is_array() ? "queued " + std::to_string(play(app::app_handle(), *script))
                                              : "fault the script is not an array");
    } else if (line.rfind("run ", 0) == 0) {
      const auto space = line.find(' ', 4);
      if (space == std::string::npos) continue;
      if (!platform::current()->desktop_shell().run_script(line.substr(4, space - 4), line.substr(space + 1)))
        print_line("fault the script could not be run");
    }
  }
}

const bool ADDED = shell::add_command_registrar([](commands::CommandTable& t) {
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
          return commands::answer(vq::json::Value{{"queued", static_cast<double>(play(c.app, *script))}});
        });
  t.add(commands::Declaration{"bench_note",
                              commands::Mode::Sync,
                              {commands::param<std::string>("text")},
                              static_cast<commands::Windows>(commands::MAIN | commands::TRANSLATE),
                              {}},
        [](const Context&, const Args& a) -> Answer {
          auto text = a.get<std::string>("text");
          if (!text) return commands::reject("invalid arguments of command `bench_note`");
          print_line("note " + *text);
          return commands::answer_null();
        });
  static std::once_flag once;
  const char* pipe = std::getenv("VOXQUILL_BENCH_CONTROL");
  if (!pipe) return;
  std::call_once(once, [pipe] {
    bridge::add_window_listener([](const platform::WindowEvent& e) {
      if (e.kind == platform::WindowEventKind::Loaded) print_line("loaded " + e.label);
    });
    std::thread(serve_control, std::string(pipe)).detach();
  });
});

}  // namespace
