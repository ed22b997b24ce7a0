// Cue sounds: "ready" (recording has begun), "done" (a dictation or an undo finished) and "failed" (a
// recording, a paste-last or an undo failed), WAV files named after the cue in the folder `CUE_DIR` that
// start-up locates. `play` returns at once: the sound is started by a task on the main queue through the
// sound-player role, and cues overlap. A missing file, an unset folder or a file that cannot be played ends
// in silence; nothing is logged. With `general.soundFeedback` off no file is touched.
// Thread rules: any thread may call `play`; the sound starts on the main queue. `CUE_DIR` is set once.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/runtime/serial_queue.hpp"
#include "platform/sound_player.hpp"

namespace sounds {

// Sets `CUE_DIR` (the first setting wins; false afterwards) and reads it (nothing while unset).
bool set_cue_dir(std::filesystem::path dir);
std::optional<std::filesystem::path> cue_dir();

// `resources/cue` in the resource folder when that folder exists, else `cue` there.
std::filesystem::path locate_cue_dir(const std::filesystem::path& resource_dir);

// `general.soundFeedback`, read through the settings lock.
bool sound_feedback_enabled();

// The steps of `play` with explicit inputs: nothing when `enabled` is false, `dir` is unset, the file's
// metadata cannot be read or its path is not UTF-8; otherwise a task on `queue` hands the file to `player`.
// Answers whether a task was posted.
bool play_with(std::string_view name, bool enabled, const std::optional<std::filesystem::path>& dir,
               runtime::SerialQueue& queue, platform::SoundPlayer& player);

// Plays one cue through the installed platform on the main queue, if the user wants cue sounds.
void play(std::string_view name);

}  // namespace sounds
