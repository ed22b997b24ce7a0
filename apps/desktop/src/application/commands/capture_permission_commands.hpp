// The audio-capture permission commands: `audio_capture_permission_status` (no arguments; answers the
// integer of the native bridge: 0 allowed, 1 turned off, 2 not yet decided, -1 cannot be asked), on the
// async runtime; `request_audio_capture_permission` (no arguments; asks and answers null at once, the
// outcome is read with the status later), synchronous.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_capture_permission_commands(CommandTable& table);

}  // namespace commands
