// The audio-capture permission behind `pl_audio_capture_status` and `pl_audio_capture_request`, over the
// platform's system-audio role. Thread rules: any thread; the request's line comes from the thread that
// delivers the answer.
#pragma once

#include <cstdint>

#include "platform/system_audio.hpp"

namespace native {

// The status as the role answers it; -1 without a platform.
int32_t capture_status(platform::SystemAudio* role);
// Asks; the answer arrives as the line "audio capture request → granted=true" (or false).
void capture_request(platform::SystemAudio* role);

}  // namespace native
