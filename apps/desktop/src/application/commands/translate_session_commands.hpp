// The commands that switch live translation and report its start: `toggle_translate` (starts or stops a
// session through the one toggle entry; answers null at once, the outcome arrives as events) and
// `get_translate_start_error` (the start error's code, or null). Both synchronous; the toggle's work runs
// on a thread of its own.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_translate_session_commands(CommandTable& table);

}  // namespace commands
