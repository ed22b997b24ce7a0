// The audio-capture permission as the back end reaches it: through the native bridge's
// `pl_audio_capture_status` and `pl_audio_capture_request`, which start-up installs here (the back end does
// not link the bridge). Until then the status is -1 (cannot be asked) and a request does nothing.
// Thread rules: every function may be called from any thread; the installed calls are copied under a lock
// and run outside it.
#pragma once

#include <cstdint>
#include <functional>

namespace audio {

struct CapturePermissionCalls {
  std::function<int32_t()> status;
  std::function<void()> request;
};
void set_capture_permission_calls(CapturePermissionCalls calls);

// The privacy database's answer passed through: 1 and 2 mean not granted; -1 that it cannot be asked.
int32_t capture_permission_status();
// Asks the user; returns at once, the answer only reaches the debug log.
void request_capture_permission();

}  // namespace audio
