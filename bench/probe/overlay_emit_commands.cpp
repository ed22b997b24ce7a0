// The overlay live-text benchmark's two added commands, linked into a build of the real program with its real
// front end. The overlay window stays hidden between dictations and a hidden page paints no frames, so:
// - `bench_show_overlay` brings the pill up the way a dictation started from a command does: the listening
//   status to every window, the flow's own show (`overlay::show_overlay`, the installed native panel's show
//   step), then the microphone's ready signal; the back end's own status is left as it is;
// - `bench_emit_overlay` sends an event to every window through the same call the live transcription uses
//   (`app::emit_to_all`) and answers the wall-clock time of the send (milliseconds since the epoch, the
//   clock of the page's performance.timeOrigin).
#include <chrono>
#include <string>

#include "application/commands/commands.hpp"
#include "application/shell/startup.hpp"
#include "base/app/events.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "persist/state/runtime_state.hpp"
#include "voxquill/json.hpp"

namespace {

using commands::Answer;
using commands::Args;
using commands::Context;

const bool ADDED = shell::add_command_registrar([](commands::CommandTable& t) {
  t.add(commands::Declaration{"bench_show_overlay", commands::Mode::Sync, {}, commands::OVERLAY, {}},
        [](const Context& c, const Args&) -> Answer {
          const bool status = app::emit_to_all(c.app, state::STATUS_EVENT,
                                               vq::json::write(state::ListeningStatus::Listening));
          overlay::show_overlay(c.app);
          const bool ready = app::emit_to_all(c.app, overlay::MIC_READY_EVENT, vq::json::Value(true));
          return commands::answer(vq::json::Value(status && ready));
        });
  t.add(
      commands::Declaration{"bench_emit_overlay",
                            commands::Mode::Sync,
                            {commands::param<std::string>("event"), commands::param<std::string>("payload")},
                            commands::OVERLAY,
                            {}},
      [](const Context& c, const Args& a) -> Answer {
        auto event = a.get<std::string>("event");
        auto payload = a.get<std::string>("payload");
        if (!event || !payload) return commands::reject("invalid arguments of command `bench_emit_overlay`");
        auto value = vq::json::parse(*payload);
        if (!value) return commands::reject(value.error());
        const double at =
            std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const bool sent = app::emit_to_all(c.app, *event, *value);
        return commands::answer(vq::json::Value{{"at", at}, {"sent", sent}});
      });
});

}  // namespace
