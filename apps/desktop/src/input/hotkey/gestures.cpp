#include "input/hotkey/gestures.hpp"

#include <mutex>
#include <thread>

#include "base/desktop/desktop.hpp"
#include "base/runtime/thread_name.hpp"
#include "input/app_input/paste.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/hotkey/gestures_testing.hpp"
#include "input/hotkey/tap_state.hpp"
#include "input/send_key/send_key.hpp"

namespace hotkey {
namespace {

std::optional<KeyAction> act(KeyActionKind k) { return KeyAction{k, 0}; }

std::optional<KeyAction> toggle_rule(const KeySituation& s) {
  if (s.holding || s.mouse_prewarmed) {
    if (s.hold_started && !s.latched) return act(KeyActionKind::Latch);
    if (s.latched) return act(KeyActionKind::Stop);
    if (s.mouse_started) return act(KeyActionKind::Latch);
    return act(KeyActionKind::LatchAndGo);
  }
  if (s.latched) return act(KeyActionKind::Stop);
  if (s.mouse_started) return act(KeyActionKind::Latch);
  if (s.can_start) return act(KeyActionKind::StartLatched);
  return std::nullopt;
}

std::mutex g_sender_mu;
std::function<void()> g_sender = send_in_frontmost;

}  // namespace

std::optional<KeyAction> decide_key_during_input(uint16_t key_code, bool is_toggle_combo,
                                                 const KeySituation& s, uint64_t event_flags) {
  if (key_code == RETURN_KEY) {
    if (s.engaged && (s.hold_started || s.mouse_started || s.listening || s.latched)) {
      return KeyAction{KeyActionKind::StopAndSend, event_flags & platform::tap_flags::SEND_MASK};
    }
    return is_toggle_combo ? toggle_rule(s) : std::nullopt;
  }
  if (key_code == ESCAPE_KEY) {
    if (s.engaged &&
        (s.holding || s.hold_started || s.mouse_started || s.mouse_prewarmed || s.listening || s.latched)) {
      return act(KeyActionKind::Cancel);
    }
    return is_toggle_combo ? toggle_rule(s) : std::nullopt;
  }
  if (is_toggle_combo) return toggle_rule(s);
  if (key_code == SPACE_KEY && s.holding && !s.latched) {
    return act(s.hold_started ? KeyActionKind::Latch : KeyActionKind::LatchAndGo);
  }
  return std::nullopt;
}

bool modifier_pressed(int32_t key_code, uint64_t flags, bool& edge, uint64_t event_flags,
                      uint64_t session_flags) {
  if (key_code >= 0) return false;
  if (flags == 0 || (event_flags & BINDING_MASK) != flags) {
    edge = false;
    return false;
  }
  bool down = (session_flags & BINDING_MASK) == flags;
  bool rising = down && !edge;
  edge = down;
  return rising;
}

TranslateStep translate_modifier_step(uint64_t required, uint64_t modifiers, bool pressing, bool tainted) {
  if (modifiers == 0) return {false, false, pressing && !tainted};
  TranslateStep r{pressing, tainted, false};
  if (modifiers == required) r.pressing = true;
  if ((modifiers & REQUIRED_MASK & ~required) != 0) r.tainted = true;
  return r;
}

void finish_mouse_hold(bool started, bool prewarmed, const state::SharedRuntimeState& state,
                       const app::AppHandle* app) {
  if (started) {
    dictation_pipeline::stop_recording(state, app);
  } else if (prewarmed) {
    dictation_pipeline::prewarm_cancel();
  }
}

void send_in_frontmost() {
  auto d = desktop::process_desktop();
  if (!d) return;
  // No field, no pasted text; the send still moves the paste generation on, so that a learning watch of
  // the last paste ends before the message leaves.
  send_key::SendTarget target;
  target.before_send = [] { (void)learning::advance_newest_paste(); };
  send_key::send(*d, send_key::memory(), 0, target, app_input::always_guard());
}

void send_verified_return() {
  std::function<void()> sender;
  {
    std::lock_guard lock(g_sender_mu);
    sender = g_sender;
  }
  if (sender) runtime::named_thread("return-key", sender).detach();
}

void install_return_sender_for_tests(std::function<void()> sender) {
  std::lock_guard lock(g_sender_mu);
  g_sender = std::move(sender);
}

}  // namespace hotkey
