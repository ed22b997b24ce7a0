// The permission commands: `permissions_status` (the report; never fails) and `request_ax_permission`
// (asks for accessibility trust; no result). Both run on the async runtime, since the probes may wait on
// the X server, the session bus or the sound server.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_permission_commands(CommandTable& table);

}  // namespace commands
