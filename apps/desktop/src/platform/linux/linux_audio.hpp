// The audio roles on Linux, over the one shared PulseAudio connection (pulse/pulse_connection.hpp): the
// microphone is the server's default source, its volume that source's volume, cues play through one
// playback stream each on the default sink. Each role reaches the connection on first use only.
// Thread rules: as the role interfaces state.
#pragma once

#include <memory>

#include "platform/audio_input.hpp"
#include "platform/input_volume.hpp"
#include "platform/sound_player.hpp"

namespace platform::pulse {
class Connection;
}

namespace platform {

// With no connection given, the roles use the process-wide one.
std::unique_ptr<AudioInput> make_linux_audio_input(pulse::Connection* conn = nullptr);
std::unique_ptr<InputVolume> make_linux_input_volume(pulse::Connection* conn = nullptr);
std::unique_ptr<SoundPlayer> make_linux_sound_player(pulse::Connection* conn = nullptr);

// The volume that a set writes for `value`: the smallest raw volume whose scalar reads back at least
// `value` (0 for 0, the server's 100 % for 1).
uint32_t pulse_volume_for(float value);
// The scalar of a raw volume: raw divided by the server's 100 %.
float pulse_volume_scalar(uint32_t raw);

}  // namespace platform
