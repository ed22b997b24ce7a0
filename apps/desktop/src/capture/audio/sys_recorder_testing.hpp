#pragma once

// Test seams of sys_recorder.hpp: only tests and sys_recorder.cpp include this header.

#include "capture/audio/sys_recorder.hpp"

namespace audio {

// Where the bridge's diagnostic lines go (the debug log unless a test says otherwise).
void set_interpret_diag_sink_for_tests(std::function<void(std::string_view)> sink);

// Whether the sink holds a recorder's handles now.
bool sys_sink_engaged_for_tests();

}  // namespace audio
