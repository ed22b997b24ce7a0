// The overlay's escape hatch (`force_reset`, sent on Escape or the pill's close control): whatever runs is
// told to stop and the system is back at idle at once, with a new session number.
//
// In this order: the running recording's stop flag is set; live translation is stopped; an open correction
// review is ended as dismissed (the transcript stays as it was); under the runtime-state lock the session
// number moves on by one (delayed work of the old dictation then does nothing), the warm start is given up,
// the stop flag is cleared, the status becomes idle, "Force reset to idle" is logged (standard error and the
// in-memory log only: no log event) and `voxquill://status` "idle" goes to every window; the overlay is
// hidden; the media gate undoes what it did (a player it paused is resumed, an output it muted unmuted),
// and nothing else.
//
// Thread rules: runs on the command handler's thread and waits for nothing; the review's lock and the
// runtime-state lock are taken one after the other, never together. The recording thread, the final stage
// and a translation session wind down on their own.
#pragma once

#include "application/commands/commands.hpp"
#include "capture/media/media_gate.hpp"

namespace commands {

inline constexpr std::string_view FORCE_RESET_LOG = "Force reset to idle";

// `gate`: the media gate whose pause or mute is undone (the process's when nothing is given).
void force_reset(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                 media::Gate* gate = media::process_gate());

void add_force_reset_command(CommandTable& table);

}  // namespace commands
