// The translation window's commands: `set_translate_view_mode` (mode "chat" or "caption", exactly; anything
// else answers "invalid mode" and changes nothing) stores `translate.viewMode`, posts the layout change to
// the window and sends `voxquill://translate-view-mode` with the mode; `translate_set_interpret` (on) stores
// `translate.interpret`, sets INTERPRET, stops speech that is playing when it is switched off and sends
// `voxquill://translate-interpret` with the value (it starts nothing: translations are spoken from then on,
// system audio is captured from the next capture on); `translate_close_window` posts the window's hide.
// Each answers null; the events go to every window.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_translate_window_commands(CommandTable& table);

}  // namespace commands
