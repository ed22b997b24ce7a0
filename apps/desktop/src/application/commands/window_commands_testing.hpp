#pragma once

// Test seams of window_commands.hpp: only tests and window_commands.cpp include this header.

#include "application/commands/window_commands.hpp"

namespace commands {

void reset_app_icon_writer_for_tests();

}  // namespace commands
