// The translation window benchmark's one added command, linked into a build of the real program with its
// real front end: the translation window's page asks the desktop to send it an event from C++ and learns the
// wall-clock time at which the event was sent (milliseconds since the epoch, the clock of the page's
// performance.timeOrigin).
#include <chrono>
#include <string>

#include "application/commands/commands.hpp"
#include "application/shell/startup.hpp"
#include "base/app/events.hpp"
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
});

}  // namespace
