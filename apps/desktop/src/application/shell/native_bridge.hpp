// The native bridge's place in the running program: start-up hands the back end the bridge's entry points
// it calls (the system-audio tap for live translation's recorder, the audio-capture permission for the
// commands and the media gate, speech output for interpretation and the translation pause); start-up writes
// the permission's status to the debug log from a thread. Thread rules: `install_native_bridge` once, at
// start-up, after the platform is installed.
#pragma once

#include <cstdint>
#include <string>

namespace shell {

void install_native_bridge();

// The debug line of the capture permission at start-up: "AUDIO-CAPTURE status=<n> (…)".
std::string audio_capture_status_line(int32_t status);

}  // namespace shell
