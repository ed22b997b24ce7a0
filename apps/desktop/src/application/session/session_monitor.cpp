#include "application/session/session_monitor.hpp"

#include "base/logging/dbg_log.hpp"

namespace session {

std::string cancel_reason(platform::SessionChange c) {
  return "Recording cancelled: " + std::string(platform::session_change_name(c));
}

void on_session_change(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                       platform::SessionChange c, const CancelRecording& cancel) {
  state::ListeningStatus status;
  {
    auto guard = state->lock();
    status = guard->status;
  }
  if (status != state::ListeningStatus::Listening && status != state::ListeningStatus::Processing &&
      status != state::ListeningStatus::Stopping)
    return;
  cancel(state, handle, cancel_reason(c));
}

vq::Result<void> start_session_monitor(platform::SessionNotifications& notifications,
                                       const app::AppHandle* handle, state::SharedRuntimeState state,
                                       CancelRecording cancel) {
  platform::SessionWatch watch;
  watch.changed = [handle, state = std::move(state), cancel = std::move(cancel)](platform::SessionChange c) {
    on_session_change(state, handle, c, cancel);
  };
  watch.note = [](const std::string& line) { logging::dbg_log(line); };
  return notifications.watch(std::move(watch));
}

}  // namespace session
