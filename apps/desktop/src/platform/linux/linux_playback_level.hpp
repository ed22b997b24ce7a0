// The playback level on PulseAudio (see platform/playback_level.hpp): monitor streams of the given pids'
// sink inputs for the length of one call, over the process's one PulseAudio connection.
#pragma once

#include <memory>

#include "platform/playback_level.hpp"

namespace platform {

namespace pulse {
class Connection;
}

// Over `conn`, or the process's shared connection when null.
std::unique_ptr<PlaybackLevel> make_linux_playback_level(pulse::Connection* conn = nullptr);

}  // namespace platform
