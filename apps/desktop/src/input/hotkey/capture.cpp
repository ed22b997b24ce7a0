#include "input/hotkey/capture.hpp"

#include <algorithm>

#include "base/app/events.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/hotkey/bindings.hpp"
#include "input/hotkey/capture_testing.hpp"
#include "input/hotkey/gestures.hpp"
#include "input/hotkey/tap_state.hpp"

namespace hotkey {

CaptureCell CAPTURE;
std::atomic<bool> CAPTURE_ACTIVE{false};
std::atomic<uint64_t> CAPTURE_ID{1};

namespace {

using platform::TapEvent;
using platform::TapEventType;
using platform::TapVerdict;

// Modifiers first in rank order, then the keys in the order they went down.
std::vector<std::string> ranked(const std::vector<std::string>& keys) {
  std::vector<std::string> out;
  for (const auto& m : platform::ranked_modifier_tokens()) {
    if (std::find(keys.begin(), keys.end(), m.token) != keys.end()) out.emplace_back(m.token);
  }
  for (const auto& k : keys) {
    if (!platform::is_modifier_token(k)) out.push_back(k);
  }
  return out;
}

void add_unique(std::vector<std::string>& keys, std::string token) {
  if (std::find(keys.begin(), keys.end(), token) == keys.end()) keys.push_back(std::move(token));
}

void emit(const app::AppHandle* app, const CaptureResult& r) {
  app::emit_to_all(app, SHORTCUT_CAPTURED_EVENT, capture_result_json(r));
}

bool is_key(TapEventType t) { return t == TapEventType::KeyDown || t == TapEventType::KeyUp; }

}  // namespace

vq::json::Value capture_result_json(const CaptureResult& r) {
  vq::json::Value v = vq::json::Value::object();
  v["id"] = r.id;
  v["keys"] = r.keys ? vq::json::write(*r.keys) : vq::json::Value();
  v["mouse"] = r.mouse ? vq::json::write(*r.mouse) : vq::json::Value();
  v["cancelled"] = r.cancelled;
  return v;
}

std::string capture_key_token(uint16_t key_code) { return platform::key_token(key_code); }

std::vector<std::string> capture_modifier_tokens(uint64_t flags) {
  std::vector<std::string> out;
  for (const auto& m : platform::ranked_modifier_tokens()) {
    if (flags & m.flag) out.emplace_back(m.token);
  }
  return out;
}

vq::Result<uint64_t> begin_shortcut_capture(std::string_view device, const state::SharedRuntimeState& state,
                                            platform::EventTap* tap, uint64_t now_ms) {
  if (device != "keyboard" && device != "mouse") return vq::fail(std::string(UNKNOWN_DEVICE));
  if (!is_idle_or_failed(get_status(state)) || LATCHED.load()) {
    return vq::fail(std::string(FINISH_RECORDING_FIRST));
  }
  dictation_pipeline::prewarm_cancel();
  ShortcutCapture c;
  c.id = CAPTURE_ID.fetch_add(1);
  c.device = std::string(device);
  c.deadline = now_ms + CAPTURE_LIFETIME_MS;
  for (uint16_t kc = 0; kc < 128; ++kc) {
    if (tap && tap->key_state(kc)) c.preheld.insert(kc);
  }
  uint64_t id = c.id;
  std::lock_guard lock(CAPTURE.mutex);
  CAPTURE.capture = std::move(c);
  CAPTURE_ACTIVE.store(true);
  return id;
}

void end_shortcut_capture(uint64_t id) {
  std::lock_guard lock(CAPTURE.mutex);
  if (CAPTURE.capture && CAPTURE.capture->id == id) {
    CAPTURE.capture.reset();
    CAPTURE_ACTIVE.store(false);
  }
}

std::optional<TapVerdict> capture_event(const TapEvent& e, uint64_t now_ms, bool button_owned,
                                        const app::AppHandle* app) {
  std::optional<CaptureResult> result;
  TapVerdict verdict = TapVerdict::Swallow;
  {
    std::lock_guard lock(CAPTURE.mutex);
    if (!CAPTURE.capture) return std::nullopt;
    ShortcutCapture& c = *CAPTURE.capture;
    if (now_ms >= c.deadline) {
      result = CaptureResult{c.id, std::nullopt, std::nullopt, true};
      CAPTURE.capture.reset();
      CAPTURE_ACTIVE.store(false);
    } else if ((e.type == TapEventType::OtherMouseUp || e.type == TapEventType::OtherMouseDragged) &&
               !button_owned) {
      verdict = TapVerdict::PassOn;
    } else if (is_key(e.type) && c.preheld.count(e.key_code)) {
      if (e.type == TapEventType::KeyUp) c.preheld.erase(e.key_code);
      verdict = TapVerdict::PassOn;
    } else if (e.type == TapEventType::KeyDown && e.key_code == ESCAPE_KEY) {
      // Escape ends the capture: the keyboard and the buttons are the user's again at once.
      result = CaptureResult{c.id, std::nullopt, std::nullopt, true};
      CAPTURE.capture.reset();
      CAPTURE_ACTIVE.store(false);
    } else if (c.device == "mouse") {
      if (e.type == TapEventType::OtherMouseUp && c.pending_mouse && c.pending_mouse->button == e.button) {
        result = CaptureResult{c.id, std::nullopt, std::move(*c.pending_mouse), false};
        c.pending_mouse.reset();
      } else if (e.type == TapEventType::OtherMouseDown && e.button >= CAPTURE_FIRST_BUTTON &&
                 e.button <= CAPTURE_LAST_BUTTON) {
        c.pending_mouse = settings::MouseBinding{e.button, capture_modifier_tokens(e.flags & BINDING_MASK)};
      }
    } else if (is_key(e.type) || e.type == TapEventType::FlagsChanged) {
      uint64_t m = e.flags & BINDING_MASK;
      for (auto& t : capture_modifier_tokens(m)) add_unique(c.keys, std::move(t));
      if (e.type == TapEventType::KeyUp) c.held.erase(e.key_code);
      if (e.type == TapEventType::KeyDown) {
        add_unique(c.keys, capture_key_token(e.key_code));
        c.held.insert(e.key_code);
      }
      if (!c.keys.empty() && c.held.empty() && m == 0) {
        result = CaptureResult{c.id, ranked(c.keys), std::nullopt, false};
        c.keys.clear();
      }
    }
  }
  if (result) emit(app, *result);
  return verdict;
}

bool capture_watchdog(uint64_t now_ms, const app::AppHandle* app) {
  std::optional<CaptureResult> result;
  bool open = false;
  {
    std::lock_guard lock(CAPTURE.mutex);
    if (!CAPTURE.capture) return false;
    if (now_ms >= CAPTURE.capture->deadline) {
      result = CaptureResult{CAPTURE.capture->id, std::nullopt, std::nullopt, true};
      CAPTURE.capture.reset();
      CAPTURE_ACTIVE.store(false);
    } else {
      open = true;
    }
  }
  if (result) emit(app, *result);
  return open;
}

void reset_capture_for_tests() {
  std::lock_guard lock(CAPTURE.mutex);
  CAPTURE.capture.reset();
  CAPTURE_ACTIVE.store(false);
  CAPTURE_ID.store(1);
}

}  // namespace hotkey
