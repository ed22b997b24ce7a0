#include "application/commands/translate_session_commands.hpp"

#include "input/flow_hooks/flow_hooks.hpp"
#include "translation/translate/session.hpp"

namespace commands {

void add_translate_session_commands(CommandTable& t) {
  t.add("toggle_translate", Mode::Sync, [](const Context& c, const Args&) {
    translate::toggle(c.app, c.state);
    return answer_null();
  });
  t.add("get_translate_start_error", Mode::Sync,
        [](const Context&, const Args&) { return answer(translate::start_error_value()); });
}

}  // namespace commands
