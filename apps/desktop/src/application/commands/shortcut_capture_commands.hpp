// The shortcut-capture commands of the shortcuts page: `begin_shortcut_capture` (argument `device`,
// "keyboard" or "mouse"; answers the capture id, or "Unknown shortcut device", or "Finish recording before
// editing shortcuts." while a dictation is busy or latched) and `end_shortcut_capture` (argument `id`; no
// result). Results arrive as voxquill://shortcut-captured (hotkey/capture.hpp).
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_shortcut_capture_commands(CommandTable& table);

}  // namespace commands
