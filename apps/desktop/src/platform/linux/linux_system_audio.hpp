// System audio on PulseAudio (see platform/system_audio.hpp): one monitor stream per sink input of another
// process on the default sink, and a pace stream on the sink's monitor that keeps the sink from rendering
// a new player's sound before its stream joins, over the process's one PulseAudio connection.
#pragma once

#include <memory>

#include "platform/system_audio.hpp"

namespace platform {

namespace pulse {
class Connection;
}

// Over `conn`, or the process's shared connection when null.
std::unique_ptr<SystemAudio> make_linux_system_audio(pulse::Connection* conn = nullptr);

}  // namespace platform
