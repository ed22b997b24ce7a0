#include "input/hotkey/tap_state.hpp"

#include <cstdio>

#include "base/app/events.hpp"
#include "base/logging/dbg_log.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/hotkey/tap_state_testing.hpp"

namespace hotkey {

TapPort TAP_PORT;
std::atomic<uint64_t> TAP_RECOVERY_EPOCH{0};
std::atomic<bool> HOLD_KEY_DOWN{false};
std::atomic<bool> LATCHED{false};
std::atomic<bool> LATCH_ARMED{false};
std::atomic<uint64_t> LATCH_AT{0};
std::atomic<bool> OTHER_KEY_DURING_HOLD{false};
std::atomic<bool> FN_SWALLOWED{false};

bool event_tap_active() {
  std::lock_guard lock(TAP_PORT.mutex);
  return TAP_PORT.tap && TAP_PORT.tap->enabled();
}

void reenable_tap_if_needed() {
  std::lock_guard lock(TAP_PORT.mutex);
  if (!TAP_PORT.tap || TAP_PORT.tap->enabled()) return;
  logging::dbg_log("TAP was disabled — re-enabling");
  TAP_RECOVERY_EPOCH.fetch_add(1);
  TAP_PORT.tap->set_enabled(true);
}

void latch_clear(const app::AppHandle* app) {
  LATCHED.store(false);
  LATCH_ARMED.store(false);
  LATCH_AT.store(0);
  app::emit_to_all(app, INPUT_LATCHED_EVENT, vq::json::Value(false));
}

std::optional<state::ListeningStatus> get_status(const state::SharedRuntimeState& state) {
  if (!state) return std::nullopt;
  return state->lock()->status;
}

bool is_idle_or_failed(std::optional<state::ListeningStatus> s) {
  return s && (*s == state::ListeningStatus::Idle || *s == state::ListeningStatus::Failed);
}

std::string status_debug(std::optional<state::ListeningStatus> s) {
  if (!s) return "None";
  return "Some(" + std::string(state::diagnostic_name(*s)) + ")";
}

std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

void reset_hotkey_statics_for_tests() {
  TAP_RECOVERY_EPOCH.store(0);
  HOLD_KEY_DOWN.store(false);
  LATCHED.store(false);
  LATCH_ARMED.store(false);
  LATCH_AT.store(0);
  OTHER_KEY_DURING_HOLD.store(false);
  FN_SWALLOWED.store(false);
  dictation_pipeline::END_KEYS_DOWN.store(false);
}

}  // namespace hotkey
