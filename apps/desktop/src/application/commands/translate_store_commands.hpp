// The commands of stored translation sessions: `get_translate_session` {id} (the session with every
// segment's side filled in for its source and the session's pair, or null), `list_translate_sessions` (the
// history's list, newest first), `delete_translate_session` {id} (whether a file was removed), and for the
// running session `edit_current_segment` {segId, translated} and `delete_current_segment` {segId} (null;
// the changed record is written at once). An id that is not 1 to 20 digits names no session. All
// synchronous.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_translate_store_commands(CommandTable& table);

}  // namespace commands
