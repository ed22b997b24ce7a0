// The media role on Linux (see platform/media.hpp): PulseAudio sink inputs and the default sink's mute over
// the process's one PulseAudio connection, MPRIS players over the session bus (connected on first use).
#pragma once

#include <chrono>
#include <memory>

#include "platform/media.hpp"

namespace platform {

namespace pulse {
class Connection;
}

// How long one call to a player may take before it counts as unanswered.
inline constexpr std::chrono::milliseconds MPRIS_CALL_TIMEOUT{300};

// Over `conn`, or the process's shared connection when null.
std::unique_ptr<Media> make_linux_media(pulse::Connection* conn = nullptr);

}  // namespace platform
