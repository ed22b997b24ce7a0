// The overlay's commands, over the installed panel (without one they still answer, changing nothing):
//   resize_overlay       {width, height}: writes "OVERLAY resize <w>x<h>" to the debug log, then posts the
//                        position step. A side that is not finite, not above 0 or above 4096 answers
//                        "Invalid size" and changes nothing.
//   report_overlay_dock  {rect}: the overlay's clickable rounded rectangle (null: none) replaces the stored
//                        one and the input shape follows. Only the overlay may call it (the table refuses
//                        the others with "Only the overlay can report its hit region").
// Both synchronous, answering null.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_overlay_panel_commands(CommandTable& table);

}  // namespace commands
