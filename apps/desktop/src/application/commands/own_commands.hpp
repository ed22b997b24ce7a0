// The commands whose whole behaviour is the command layer's: they read or set a process-wide flag or value,
// or make one call into another subsystem.
//   get_mode                 "translate" while live translation holds the microphone, else "input"
//   get_amplitude            the last input level, 0 to 1
//   lock_dictation           dictation refused until onboarding is done (the onboarding view's switch)
//   unlock_dictation         dictation allowed even before onboarding is done
//   get_translate_status     whether a live-translation session runs
//   get_translate_latency    the rolling translation latency in ms (0 before the first)
//   translate_set_paused     {paused}: sets the user's pause; only a change acts: pausing stops speech output
//                            at once, and either way the pause state is sent (voxquill://translate-paused)
//   get_translate_paused     {paused, reason}
//   get_translate_interpret  translate.interpret of the settings
//   get_translate_view_mode  translate.viewMode of the settings: "chat" or "caption"
//   get_status               the listening status
//   dismiss_overlay          hides the overlay
// None fails once its arguments were read. All synchronous.
//
// Thread rules: the flags are atomics (one load or store each; the pause is one exchange); the settings
// lock is held for one field read.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_own_commands(CommandTable& table);

}  // namespace commands
