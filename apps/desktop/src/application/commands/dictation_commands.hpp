// The dictation-control commands: `start_listening` (the tray-style start: `null`, or "Complete onboarding
// before starting dictation.") and `stop_listening_with_app` (the normal stop: `null`). Both take no
// arguments; the application handle and the runtime state come from the call's context.
//
// Thread rules: synchronous commands on the main thread; they answer at once and the dictation reports
// through events.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_dictation_control_commands(CommandTable& table);

}  // namespace commands
