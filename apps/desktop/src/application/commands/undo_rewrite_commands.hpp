// The notice card's command after a missed undo of a rewrite: `undo_rewrite_copy_raw` (no arguments, the
// calling window's label from the framework) copies the raw text of the last paste to the pasteboard.
// Answers null, or "Only the notice window may drive itself", "Nothing to copy" or the pasteboard's error
// text. Asynchronous (the pasteboard write may wait for the paste lock).
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_undo_rewrite_commands(CommandTable& table);

}  // namespace commands
