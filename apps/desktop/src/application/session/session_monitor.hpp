// The session monitor: a dictation is cancelled when the desktop can no longer be listening to the user — the
// screen locks, the displays sleep, the system goes to sleep or the user switches away. Armed once per
// process (not in smoke mode) over the platform's session notifications; it stays armed.
// Thread rules: the observer runs on the thread that delivers the change; it takes the runtime-state lock
// only to read the status and releases it before cancelling.
#pragma once

#include <functional>
#include <string>

#include "base/app/app_handle.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/session_notifications.hpp"
#include "voxquill/result.hpp"

namespace session {

// The reason logged and shown when `c` cancels a dictation: "Recording cancelled: screen locked", ….
std::string cancel_reason(platform::SessionChange c);

// How a dictation is cancelled (the dictation control's `cancel_active_recording` in the process).
using CancelRecording =
    std::function<void(const state::SharedRuntimeState&, const app::AppHandle*, const std::string& reason)>;

// The observer: cancels the dictation with `c`'s reason while one is listening, processing or stopping;
// does nothing at all while idle or failed.
void on_session_change(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                       platform::SessionChange c, const CancelRecording& cancel);

// Arms the monitor: every change of `notifications` reaches the observer; the backend's notes go to the
// debug log. Errors: the backend refusing the watch.
vq::Result<void> start_session_monitor(platform::SessionNotifications& notifications,
                                       const app::AppHandle* handle, state::SharedRuntimeState state,
                                       CancelRecording cancel);

}  // namespace session
