#include "application/commands/undo_rewrite_commands.hpp"

#include <optional>

#include "base/desktop/desktop.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/undo_rewrite/undo.hpp"

namespace commands {

void add_undo_rewrite_commands(CommandTable& t) {
  t.add("undo_rewrite_copy_raw", Mode::Async, [](const Context& c, const Args&) -> Answer {
    std::optional<desktop::Desktop> d;
    if (platform::Platform* p = c.platform)
      d.emplace(desktop::Desktop{p->workspace(), p->pasteboard(), p->keys(), p->accessibility(),
                                 runtime::real_clock(), runtime::main_queue()});
    return answer_result(undo_rewrite::undo_rewrite_copy_raw(d ? &*d : nullptr, c.window));
  });
}

}  // namespace commands
