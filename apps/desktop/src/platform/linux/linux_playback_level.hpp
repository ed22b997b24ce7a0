// The playback level on PulseAudio (see platform/playback_level.hpp): monitor streams of the given pids'
// sink inputs for the length of one call, over the process's one PulseAudio connection.
#pragma once

#include <chrono>
#include <memory>

#include "platform/playback_level.hpp"

namespace platform {

namespace pulse {
class Connection;
}

// How long a call waits for the first buffer of its monitor streams; the window starts with that buffer (a
// real wait on the server, outside the sleeper). Nothing by then: "no samples (start=0)".
inline constexpr std::chrono::milliseconds FIRST_BUFFER_LIMIT{2000};

// Over `conn`, or the process's shared connection when null.
std::unique_ptr<PlaybackLevel> make_linux_playback_level(pulse::Connection* conn = nullptr);

}  // namespace platform
