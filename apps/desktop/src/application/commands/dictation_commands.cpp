#include "application/commands/dictation_commands.hpp"

#include "dictation/dictation_control/control.hpp"

namespace commands {

void add_dictation_control_commands(CommandTable& table) {
  table.add("start_listening", Mode::Sync, [](const Context& ctx, const Args&) -> Answer {
    return answer_result(dictation_pipeline::start_recording(ctx.app, ctx.state));
  });
  table.add("stop_listening_with_app", Mode::Sync, [](const Context& ctx, const Args&) -> Answer {
    dictation_pipeline::stop_listening_with_app(ctx.app, ctx.state);
    return answer_null();
  });
}

}  // namespace commands
