#include "input/hotkey/listener.hpp"

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "base/app/events.hpp"
#include "base/logging/dbg_log.hpp"
#include "base/logging/logging.hpp"
#include "base/runtime/thread_name.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/hotkey/bindings.hpp"
#include "input/hotkey/capture.hpp"
#include "input/hotkey/gestures.hpp"
#include "input/hotkey/grab_set.hpp"
#include "platform/platform.hpp"

namespace hotkey {
namespace {

using platform::TapEvent;
using platform::TapEventType;
using platform::TapVerdict;

// The first events of the process and its key events are traced, within these bounds.
constexpr uint32_t TRACED_EVENTS = 8;
constexpr uint32_t TRACED_KEY_EVENTS = 600;
std::atomic<uint32_t> g_events_seen{0};
std::atomic<uint32_t> g_key_events_logged{0};
// Tap creation failed once: reported that time only.
std::atomic<bool> g_create_failure_reported{false};

std::string_view type_name(TapEventType t) {
  switch (t) {
    case TapEventType::LeftMouseDown:
      return "LeftMouseDown";
    case TapEventType::RightMouseDown:
      return "RightMouseDown";
    case TapEventType::ScrollWheel:
      return "ScrollWheel";
    case TapEventType::KeyDown:
      return "KeyDown";
    case TapEventType::KeyUp:
      return "KeyUp";
    case TapEventType::FlagsChanged:
      return "FlagsChanged";
    case TapEventType::OtherMouseDown:
      return "OtherMouseDown";
    case TapEventType::OtherMouseUp:
      return "OtherMouseUp";
    case TapEventType::OtherMouseDragged:
      return "OtherMouseDragged";
    case TapEventType::TapDisabledByTimeout:
      return "TapDisabledByTimeout";
    case TapEventType::TapDisabledByUserInput:
      return "TapDisabledByUserInput";
  }
  return "Unknown";
}

enum class FnRelease { Stop, Cancel, Ignore };

std::string_view release_name(FnRelease r) {
  switch (r) {
    case FnRelease::Stop:
      return "Stop";
    case FnRelease::Cancel:
      return "Cancel";
    case FnRelease::Ignore:
      return "Ignore";
  }
  return "";
}

std::string bool_text(bool b) { return b ? "true" : "false"; }

// The callback of one tap: the state the tap thread keeps alone, over the shared hold state.
class Callback {
 public:
  Callback(std::shared_ptr<TapState> s, platform::EventTap& tap, runtime::Clock& clock)
      : s_(std::move(s)), tap_(tap), clock_(clock), epoch_seen_(TAP_RECOVERY_EPOCH.load()) {}

  TapVerdict operator()(const TapEvent& e) {
    TapVerdict v = handle(e);
    end_keys_check();
    update_grab_set(*s_, tap_);
    return v;
  }

 private:
  TapVerdict handle(const TapEvent& e) {
    now_ = epoch_ms(clock_);
    if (uint64_t epoch = TAP_RECOVERY_EPOCH.load(); epoch != epoch_seen_) {
      epoch_seen_ = epoch;
      prune_swallowed();
    }
    trace(e);
    if (e.type == TapEventType::TapDisabledByTimeout || e.type == TapEventType::TapDisabledByUserInput) {
      prune_swallowed();
      FN_SWALLOWED.store(false);
      s_->translate_pressed_at.store(0);
      s_->translate_tainted.store((tap_.flags_state() & BINDING_MASK) != 0);
      reenable_tap_if_needed();
      return TapVerdict::PassOn;
    }
    if (e.tagged) return TapVerdict::PassOn;
    if (e.type == TapEventType::LeftMouseDown || e.type == TapEventType::RightMouseDown ||
        e.type == TapEventType::ScrollWheel) {
      // A click or a wheel step while the translate binding is down: the press is not a tap.
      if (s_->translate_pressed_at.load() != 0) s_->translate_tainted.store(true);
      return TapVerdict::PassOn;
    }

    TapVerdict verdict = TapVerdict::PassOn;
    if (e.type == TapEventType::FlagsChanged && e.key_code == platform::FN_KEY_CODE) {
      if (e.flags & platform::tap_flags::FN) {
        bool swallow = INPUT_TRIGGER_KEY.load() < 0 &&
                       (INPUT_REQ_FLAGS.load() & REQUIRED_MASK) == platform::tap_flags::FN;
        FN_SWALLOWED.store(swallow);
        if (swallow) verdict = TapVerdict::Swallow;
      } else if (FN_SWALLOWED.exchange(false)) {
        verdict = TapVerdict::Swallow;
      }
    }
    if (CAPTURE_ACTIVE.load()) {
      bool owned = mouse_owners_.count(e.button) > 0;
      if (auto captured = capture_event(e, now_, owned, s_->app)) {
        after_capture(e, *captured);
        return *captured;
      }
    }
    switch (e.type) {
      case TapEventType::OtherMouseDown:
      case TapEventType::OtherMouseUp:
      case TapEventType::OtherMouseDragged:
        return mouse(e);
      case TapEventType::FlagsChanged:
        if (post_capture_guard_) {
          post_capture_guard_ = (e.flags & BINDING_MASK) != 0;
          return verdict;
        }
        if (modifiers(e)) return TapVerdict::Swallow;
        return verdict;
      case TapEventType::KeyDown:
      case TapEventType::KeyUp:
        return key(e);
      default:
        return verdict;
    }
  }

  bool hold_in_progress() const { return s_->hold_started_at.load() != 0; }

  // A press that stops the dictation: its paste waits until the hold key and the keys taken with it are up.
  void end_keys_pressed() { dictation_pipeline::END_KEYS_DOWN.store(true); }
  void end_keys_check() {
    if (dictation_pipeline::END_KEYS_DOWN.load() && !hold_in_progress() && swallowed_keys_.empty())
      dictation_pipeline::END_KEYS_DOWN.store(false);
  }

  void prune_swallowed() {
    for (auto it = swallowed_keys_.begin(); it != swallowed_keys_.end();) {
      it = tap_.key_state(*it) ? std::next(it) : swallowed_keys_.erase(it);
    }
    // A release the tap never saw still ended the grab: the action runs now.
    for (auto it = on_release_.begin(); it != on_release_.end();) {
      if (tap_.key_state(it->first)) {
        ++it;
        continue;
      }
      PendingAction a = it->second;
      it = on_release_.erase(it);
      run_pending(a);
    }
  }

  void trace(const TapEvent& e) {
    if (g_events_seen.load() < TRACED_EVENTS) {
      uint32_t n = g_events_seen.fetch_add(1);
      if (n < TRACED_EVENTS) {
        logging::dbg_log("TAP evt#" + std::to_string(n) + " type=" + std::string(type_name(e.type)) +
                         " kc=" + std::to_string(e.key_code));
      }
    }
    bool key_event = e.type == TapEventType::KeyDown || e.type == TapEventType::KeyUp;
    if ((e.type == TapEventType::FlagsChanged || (key_event && (e.key_code == 63 || e.key_code >= 96))) &&
        g_key_events_logged.load() < TRACED_KEY_EVENTS) {
      g_key_events_logged.fetch_add(1);
      logging::dbg_log("TAP key" + std::string(type_name(e.type)) + " kc=" + std::to_string(e.key_code) +
                       " flags=" + hex(e.flags) + " real=" + hex(tap_.flags_state() & REQUIRED_MASK));
    }
  }

  void taint_translate_if_modifiers() {
    if ((tap_.flags_state() & BINDING_MASK) != 0) s_->translate_tainted.store(true);
  }

  void after_capture(const TapEvent& e, TapVerdict verdict) {
    s_->hold_started_at.store(0);
    s_->prewarmed.store(false);
    s_->started.store(false);
    s_->translate_pressed_at.store(0);
    s_->translate_tainted.store(false);
    if (e.type == TapEventType::KeyDown && verdict == TapVerdict::Swallow) swallowed_keys_.insert(e.key_code);
    if (e.type == TapEventType::OtherMouseDown) mouse_owners_.emplace(e.button, MouseOwner::Consumed);
    if (e.type == TapEventType::OtherMouseUp) mouse_owners_.erase(e.button);
    post_capture_guard_ = (e.flags & BINDING_MASK) != 0;
  }

  void apply_key_action(KeyAction a) {
    switch (a.kind) {
      case KeyActionKind::StartLatched:
        if (!dictation_pipeline::prewarm_input_recording(s_->app, s_->state, 0)) return;
        [[fallthrough]];
      case KeyActionKind::LatchAndGo:
        dictation_pipeline::PREWARM_GO.store(true);
        [[fallthrough]];
      case KeyActionKind::Latch:
        s_->started.store(false);
        s_->prewarmed.store(false);
        s_->mouse_started.store(false);
        s_->mouse_prewarmed.store(false);
        s_->mouse_hold_started_at.store(0);
        s_->tainted.store(true);
        LATCHED.store(true);
        LATCH_ARMED.store(false);
        LATCH_AT.store(now_);
        app::emit_to_all(s_->app, INPUT_LATCHED_EVENT, vq::json::Value(true));
        return;
      case KeyActionKind::Stop:
      case KeyActionKind::StopAndSend:
      case KeyActionKind::Cancel: {
        s_->mouse_hold_started_at.store(0);
        bool mouse_started = s_->mouse_started.exchange(false);
        bool mouse_prewarmed = s_->mouse_prewarmed.exchange(false);
        if (a.kind == KeyActionKind::Cancel) {
          if (mouse_prewarmed && !mouse_started) dictation_pipeline::prewarm_cancel();
          if (s_->prewarmed.load() && !s_->started.load()) dictation_pipeline::prewarm_cancel();
        }
        s_->deferred_flags.store(0);
        s_->deferred_combo.store(false);
        s_->tainted.store(true);
        s_->started.store(false);
        s_->prewarmed.store(false);
        s_->ended.store(true);
        if (a.kind != KeyActionKind::Cancel) end_keys_pressed();
        if (a.kind == KeyActionKind::Cancel) {
          dictation_pipeline::cancel_active_recording(s_->state, s_->app, "Input dictation cancelled");
        } else if (a.kind == KeyActionKind::StopAndSend) {
          dictation_pipeline::stop_recording(s_->state, s_->app, a.send_flags);
        } else {
          dictation_pipeline::stop_recording(s_->state, s_->app);
        }
        latch_clear(s_->app);
        return;
      }
    }
  }

  // Whether the session still holds the hold binding's keys.
  bool hold_keys_down() {
    uint64_t rf = INPUT_REQ_FLAGS.load() & REQUIRED_MASK;
    if ((tap_.flags_state() & rf) != rf) return false;
    int32_t trigger = INPUT_TRIGGER_KEY.load();
    return trigger < 0 || tap_.key_state(static_cast<uint16_t>(trigger));
  }

  KeySituation situation() {
    KeySituation k;
    auto status = get_status(s_->state);
    bool translating = dictation_pipeline::current_mode() == dictation_pipeline::Mode::Translate;
    bool hold = hold_in_progress();
    bool prewarmed = s_->prewarmed.load(), started = s_->started.load(), tainted = s_->tainted.load();
    k.mouse_started = s_->mouse_started.load();
    k.mouse_prewarmed = s_->mouse_prewarmed.load();
    k.latched = LATCHED.load();
    k.listening = status && *status == state::ListeningStatus::Listening && !translating;
    if (!status) {
      k.engaged = false;
    } else if (*status == state::ListeningStatus::Listening) {
      k.engaged = !translating;
    } else if (!is_idle_or_failed(status)) {
      k.engaged = false;
    } else if (LATCH_ARMED.load()) {
      k.engaged = false;
    } else if (*status == state::ListeningStatus::Idle) {
      k.engaged = true;
    } else {
      k.engaged = (prewarmed && !started) || k.mouse_prewarmed;
    }
    k.can_start = is_idle_or_failed(status) && !(hold && tainted && !prewarmed);
    k.holding = hold && prewarmed && !tainted && k.engaged && hold_keys_down();
    k.hold_started = k.holding && started;
    return k;
  }

  // The send binding with a main key, the in-dictation keys and the key-based paste-last and undo-rewrite
  // bindings: true when one of them took the key.
  bool key_bindings(const TapEvent& e) {
    uint16_t kc = e.key_code;
    uint64_t m = e.flags & BINDING_MASK;
    auto matches = [&](ParsedBinding b) { return b.key_code >= 0 && b.key_code == kc && m == b.flags; };
    if (matches(SEND_BINDING.load())) {
      swallowed_keys_.insert(kc);
      taint_translate_if_modifiers();
      s_->deferred_flags.store(0);
      s_->deferred_combo.store(false);
      if (!e.autorepeat) on_release_[kc] = PendingAction::Send;
      return true;
    }
    ParsedBinding toggle = TOGGLE_BINDING.load();
    bool is_toggle = matches(toggle) && (tap_.flags_state() & BINDING_MASK) == toggle.flags;
    bool steering = kc == RETURN_KEY || kc == ESCAPE_KEY ||
                    (kc == SPACE_KEY && (INPUT_TRIGGER_KEY.load() != kc || s_->mouse_prewarmed.load() ||
                                         s_->mouse_started.load()));
    if (is_toggle || steering) {
      auto action = decide_key_during_input(kc, is_toggle, situation(), e.flags);
      if (action || is_toggle) {
        swallowed_keys_.insert(kc);
        taint_translate_if_modifiers();
        if (action && !e.autorepeat) apply_key_action(*action);
        return true;
      }
    }
    for (auto [binding, action] : {std::pair{PASTE_LAST_BINDING.load(), PendingAction::PasteLast},
                                   std::pair{UNDO_BINDING.load(), PendingAction::UndoRewrite}}) {
      if (matches(binding)) {
        swallowed_keys_.insert(kc);
        taint_translate_if_modifiers();
        if (!e.autorepeat) on_release_[kc] = action;
        return true;
      }
    }
    return false;
  }

  // A swallowed key press keeps the keyboard ours until the key is released (on X the passive grab stays
  // active): keys posted meanwhile come back to us and the focused field reads as unfocused. So an action
  // that posts keys runs once its key is up.
  enum class PendingAction { PasteLast, UndoRewrite, Send };
  void run_pending(PendingAction a) {
    switch (a) {
      case PendingAction::PasteLast:
        run_paste_last();
        return;
      case PendingAction::UndoRewrite:
        run_undo_rewrite();
        return;
      case PendingAction::Send:
        send_verified_return();
        return;
    }
  }
  void released(uint16_t kc) {
    auto it = on_release_.find(kc);
    if (it == on_release_.end()) return;
    PendingAction a = it->second;
    on_release_.erase(it);
    run_pending(a);
  }

  void run_paste_last() {
    runtime::named_thread("paste-last", [s = s_] { dictation_pipeline::paste_last(s->state); }).detach();
  }
  void run_undo_rewrite() {
    runtime::named_thread("undo-rewrite", [s = s_] {
      dictation_pipeline::undo_rewrite(s->app, s->state);
    }).detach();
  }

  // The modifier-only send and toggle bindings: true when the event is swallowed.
  bool modifier_send_and_toggle(const TapEvent& e) {
    uint64_t m = e.flags & BINDING_MASK;
    ParsedBinding send = SEND_BINDING.load();
    if (send.key_code < 0 && send.flags != 0) {
      if ((m & send.flags) != send.flags) send_combo_fired_ = false;
      if (m == send.flags && !send_combo_fired_) {
        send_combo_fired_ = true;
        taint_translate_if_modifiers();
        send_verified_return();
        return true;
      }
    }
    ParsedBinding toggle = TOGGLE_BINDING.load();
    if (toggle.key_code < 0 && toggle.flags != 0) {
      if (m != toggle.flags) {
        toggle_combo_down_ = false;
        return false;
      }
      bool down = (tap_.flags_state() & BINDING_MASK) == toggle.flags;
      bool rising = down && !toggle_combo_down_;
      toggle_combo_down_ = down;
      if (rising) {
        bool usable = hold_in_progress() && s_->prewarmed.load() && !s_->tainted.load();
        std::optional<KeyActionKind> k;
        if (LATCHED.load()) {
          k = KeyActionKind::Stop;
        } else if (s_->mouse_started.load() || s_->mouse_prewarmed.load() || usable) {
          k = (s_->mouse_started.load() || s_->started.load()) ? KeyActionKind::Latch
                                                               : KeyActionKind::LatchAndGo;
        } else if (is_idle_or_failed(get_status(s_->state))) {
          k = KeyActionKind::StartLatched;
        }
        if (k) apply_key_action({*k, 0});
      }
      taint_translate_if_modifiers();
      return true;
    }
    return false;
  }

  void modifier_paste_and_undo(const TapEvent& e) {
    uint64_t session = tap_.flags_state();
    ParsedBinding p = PASTE_LAST_BINDING.load();
    if (modifier_pressed(p.key_code, p.flags, paste_combo_down_, e.flags, session)) {
      taint_translate_if_modifiers();
      run_paste_last();
    }
    ParsedBinding u = UNDO_BINDING.load();
    if (modifier_pressed(u.key_code, u.flags, undo_combo_down_, e.flags, session)) {
      taint_translate_if_modifiers();
      run_undo_rewrite();
    }
  }

  void translate_tap(const TapEvent& e) {
    ParsedBinding t = TRANSLATE_BINDING.load();
    if (t.key_code >= 0 || t.flags == 0) {
      s_->translate_pressed_at.store(0);
      s_->translate_tainted.store(false);
      return;
    }
    uint64_t pressed_at = s_->translate_pressed_at.load();
    auto step = translate_modifier_step(t.flags, e.flags & BINDING_MASK, pressed_at != 0,
                                        s_->translate_tainted.load());
    if (!step.pressing) {
      s_->translate_pressed_at.store(0);
    } else if (pressed_at == 0) {
      s_->translate_pressed_at.store(now_);
    }
    s_->translate_tainted.store(step.tainted);
    if (step.fire && (tap_.flags_state() & t.flags) != t.flags) {
      translate::toggle(s_->app, s_->state);
    }
  }

  TapVerdict mouse(const TapEvent& e) {
    uint8_t button = e.button;
    auto owner = mouse_owners_.find(button);
    if (owner != mouse_owners_.end() && owner->second == MouseOwner::Consumed) {
      if (e.type == TapEventType::OtherMouseUp) mouse_owners_.erase(owner);
      return TapVerdict::Swallow;
    }
    if (e.type == TapEventType::OtherMouseUp) {
      bool had = mouse_owners_.erase(button) > 0;
      if (button == s_->mouse_button.load()) {
        uint64_t at = s_->mouse_hold_started_at.load();
        if (at != 0 && s_->mouse_hold_started_at.compare_exchange_strong(at, 0)) {
          bool started = s_->mouse_started.exchange(false);
          bool prewarmed = s_->mouse_prewarmed.exchange(false);
          finish_mouse_hold(started, prewarmed, s_->state, s_->app);
        }
      }
      return had ? TapVerdict::Swallow : TapVerdict::PassOn;
    }
    if (e.type == TapEventType::OtherMouseDragged) {
      return owner != mouse_owners_.end() ? TapVerdict::Swallow : TapVerdict::PassOn;
    }
    if (owner != mouse_owners_.end()) return TapVerdict::Swallow;
    uint64_t m = e.flags & BINDING_MASK;
    std::optional<MouseOwner> found;
    {
      std::lock_guard lock(MOUSE_BINDINGS.mutex);
      auto is = [&](const std::optional<MousePair>& p) { return p && p->button == button && p->flags == m; };
      if (is(MOUSE_BINDINGS.hold)) {
        found = MouseOwner::Hold;
      } else if (is(MOUSE_BINDINGS.toggle)) {
        found = MouseOwner::Toggle;
      } else if (is(MOUSE_BINDINGS.send)) {
        found = MouseOwner::Send;
      }
    }
    if (!found) {
      if (s_->translate_pressed_at.load() != 0) s_->translate_tainted.store(true);
      return TapVerdict::PassOn;
    }
    mouse_owners_.emplace(button, *found);
    taint_translate_if_modifiers();
    switch (*found) {
      case MouseOwner::Hold:
        if (LATCHED.load()) {
          apply_key_action({KeyActionKind::Stop, 0});
        } else if (s_->mouse_hold_started_at.load() != 0 || s_->prewarmed.load()) {
        } else if (is_idle_or_failed(get_status(s_->state))) {
          if (dictation_pipeline::prewarm_input_recording(s_->app, s_->state, MOUSE_OVERLAY_DELAY_MS)) {
            s_->mouse_button.store(button);
            s_->mouse_started.store(false);
            s_->mouse_prewarmed.store(true);
            s_->mouse_hold_started_at.store(now_);
          }
        }
        break;
      case MouseOwner::Toggle:
        if (LATCHED.load()) {
          apply_key_action({KeyActionKind::Stop, 0});
        } else if (s_->prewarmed.load() || s_->mouse_prewarmed.load() || s_->mouse_started.load()) {
          bool latch = s_->mouse_started.load() || s_->started.load();
          apply_key_action({latch ? KeyActionKind::Latch : KeyActionKind::LatchAndGo, 0});
        } else if (is_idle_or_failed(get_status(s_->state))) {
          apply_key_action({KeyActionKind::StartLatched, 0});
        }
        break;
      case MouseOwner::Send:
        s_->deferred_flags.store(0);
        s_->deferred_combo.store(false);
        send_verified_return();
        break;
      case MouseOwner::Consumed:
        break;
    }
    return TapVerdict::Swallow;
  }

  void fn_release(bool key_still_down) {
    bool started = s_->started.load();
    FnRelease verdict = FnRelease::Stop;
    if (LATCHED.load() || key_still_down) {
      verdict = FnRelease::Ignore;
    } else if (!started || s_->deferred_combo.load()) {
      verdict = FnRelease::Cancel;
    }
    if (key_still_down) return;
    uint64_t at = s_->hold_started_at.load();
    uint64_t held = (at != 0 && now_ >= at) ? now_ - at : 0;
    logging::dbg_log("FN release verdict=" + std::string(release_name(verdict)) +
                     " held_ms=" + std::to_string(held) + " started=" + bool_text(started) + " prewarmed=" +
                     bool_text(s_->prewarmed.load()) + " refused=" + bool_text(s_->refused.load()) +
                     " latched=" + bool_text(LATCHED.load()) + " tainted=" + bool_text(s_->tainted.load()) +
                     " other_key=" + bool_text(OTHER_KEY_DURING_HOLD.load()));
    s_->hold_started_at.store(0);
    if (verdict == FnRelease::Cancel) {
      if (started && s_->deferred_combo.load()) {
        dictation_pipeline::cancel_active_recording(s_->state, s_->app,
                                                    "Input hotkey cancelled: deferred modifier combo");
      } else if (s_->prewarmed.load()) {
        dictation_pipeline::prewarm_cancel();
      }
      if (!started && (s_->refused.load() || s_->ended.load())) {
        // One hold, one reason: the refusal at the press (onboarding, the speech model) stands, and a press
        // that ended the dictation (a latch it stopped, a cancel during it) took no hold to report.
      } else if (!started && !s_->tainted.load() && !OTHER_KEY_DURING_HOLD.load()) {
        logging::info("Hold not taken: the key was released before the recording started (hold it longer)");
        dictation_pipeline::show_overlay_hint(s_->app, s_->state, "too-short");
      } else if (!started) {
        logging::info("Hold not taken: another key or modifier was pressed with the hold key");
      }
    } else if (verdict == FnRelease::Stop) {
      dictation_pipeline::stop_recording(s_->state, s_->app);
    }
    s_->started.store(false);
    s_->prewarmed.store(false);
    s_->refused.store(false);
    s_->ended.store(false);
    s_->tainted.store(false);
    s_->deferred_combo.store(false);
  }

  void hold_in_progress_rules(const TapEvent& e, bool down, uint64_t rf, uint64_t extra) {
    uint64_t session = tap_.flags_state();
    if (!LATCHED.load() && !s_->tainted.load()) {
      if (s_->deferred_combo.load() && (s_->deferred_flags.load() & ~(session & REQUIRED_MASK)) != 0) {
        // A modifier that joined the hold was released again: another application's shortcut.
        apply_key_action({KeyActionKind::Cancel, 0});
        return;
      }
      uint64_t outside = session & BINDING_MASK & ~rf;
      if (outside != 0) {
        uint64_t kept = s_->deferred_combo.load() ? s_->deferred_flags.load() : 0;
        s_->deferred_flags.store(kept | outside);
        s_->deferred_combo.store(true);
      }
    }
    (void)e;
    bool released = (extra != 0 && !LATCHED.load()) ? (rf & ~(session & REQUIRED_MASK)) != 0 : !down;
    if (released) fn_release(false);
  }

  // A flags-changed event: true when it is swallowed.
  bool modifiers(const TapEvent& e) {
    if (modifier_send_and_toggle(e)) return true;
    modifier_paste_and_undo(e);
    hold_modifiers(e);
    translate_tap(e);
    return false;
  }

  void hold_modifiers(const TapEvent& e) {
    uint64_t m = e.flags & BINDING_MASK;
    uint64_t rf = INPUT_REQ_FLAGS.load() & REQUIRED_MASK;
    uint64_t extra = m & ~rf;
    if (INPUT_TRIGGER_KEY.load() >= 0) {
      if (hold_in_progress()) hold_in_progress_rules(e, false, rf, extra);
      return;
    }
    bool down = m == rf;
    if (HOLD_KEY_DOWN.exchange(down) != down) {
      app::emit_to_all(s_->app, HOLD_KEY_EVENT, vq::json::Value(down));
      if (down && (modifier_key_flag(e.key_code) & rf) != 0) {
        app::emit_to_all(s_->app, HOLD_KEY_PRESSED_EVENT, vq::json::Value(true));
      }
      logging::dbg_log(std::string("FN edge ") + (down ? "down" : "up") + " flags=" + hex(e.flags) +
                       " status=" + status_debug(get_status(s_->state)) +
                       " latched=" + bool_text(LATCHED.load()));
    }
    if (hold_in_progress()) {
      hold_in_progress_rules(e, down, rf, extra);
      return;
    }
    if (!down) return;
    logging::dbg_log("FN press accepted: event flags=" + hex(e.flags) +
                     " real=" + hex(tap_.flags_state() & REQUIRED_MASK));
    if (LATCHED.load()) {
      end_keys_pressed();
      dictation_pipeline::stop_recording(s_->state, s_->app);
      latch_clear(s_->app);
      s_->hold_started_at.store(now_);
      s_->started.store(false);
      s_->prewarmed.store(false);
      s_->refused.store(false);
      s_->ended.store(true);
      s_->tainted.store(true);
      return;
    }
    auto status = get_status(s_->state);
    if (!is_idle_or_failed(status)) {
      logging::dbg_log("FN press IGNORED (busy) status=" + status_debug(status));
      logging::info("Hold not taken: the last dictation is still being processed");
      dictation_pipeline::show_overlay_hint(s_->app, s_->state, "busy");
      return;
    }
    if (s_->mouse_prewarmed.load()) return;  // a mouse hold owns the dictation
    OTHER_KEY_DURING_HOLD.store(false);
    s_->started.store(false);
    s_->prewarmed.store(false);
    s_->tainted.store(extra != 0);
    s_->deferred_combo.store(false);
    s_->refused.store(false);
    s_->ended.store(false);
    s_->hold_started_at.store(now_);
    if (extra == 0) {
      const bool taken = dictation_pipeline::prewarm_input_recording(s_->app, s_->state, 0);
      s_->prewarmed.store(taken);
      s_->refused.store(!taken);
    }
  }

  TapVerdict key(const TapEvent& e) {
    uint16_t kc = e.key_code;
    bool is_down = e.type == TapEventType::KeyDown;
    if (swallowed_keys_.count(kc)) {
      if (!is_down) {
        if (!tap_.key_state(kc)) {
          swallowed_keys_.erase(kc);
          released(kc);
        }
        return TapVerdict::Swallow;
      }
      if (e.autorepeat) return TapVerdict::Swallow;
      swallowed_keys_.erase(kc);
    }
    int32_t trigger = INPUT_TRIGGER_KEY.load();
    if (!is_down) {
      if (trigger == kc && hold_in_progress()) fn_release(tap_.key_state(kc));
      return TapVerdict::PassOn;
    }
    if (hold_in_progress()) OTHER_KEY_DURING_HOLD.store(true);
    // The session's key state is asked only for keys a binding could take (each question is a round trip
    // to the X server).
    if (could_bind(kc) && tap_.key_state(kc) && key_bindings(e)) return TapVerdict::Swallow;
    if (hold_in_progress() && !LATCHED.load() && kc != RETURN_KEY && kc != trigger) {
      if (!s_->tainted.exchange(true) && s_->started.load()) {
        dictation_pipeline::cancel_active_recording(s_->state, s_->app,
                                                    "Input hotkey cancelled: combo key detected");
        // The dictation is gone: the hold's release has nothing left to stop.
        s_->started.store(false);
        s_->prewarmed.store(false);
      } else if (s_->prewarmed.load() && !s_->started.load()) {
        dictation_pipeline::prewarm_cancel();
      }
    }
    if (s_->translate_pressed_at.load() != 0) s_->translate_tainted.store(true);

    uint64_t m = e.flags & BINDING_MASK;
    uint64_t rf = INPUT_REQ_FLAGS.load() & REQUIRED_MASK;
    // The session's key state is asked only for the binding's own key (it costs a round trip to the X
    // server).
    if (!e.autorepeat && trigger == kc && tap_.key_state(kc) && !hold_in_progress() && m == rf &&
        (tap_.flags_state() & rf) == rf) {
      app::emit_to_all(s_->app, HOLD_KEY_PRESSED_EVENT, vq::json::Value(false));
      if (LATCHED.load()) {
        end_keys_pressed();
        s_->hold_started_at.store(now_);
        s_->refused.store(false);
        s_->ended.store(true);
        s_->tainted.store(true);
        dictation_pipeline::stop_recording(s_->state, s_->app);
        latch_clear(s_->app);
        return TapVerdict::PassOn;
      }
      if (is_idle_or_failed(get_status(s_->state))) {
        if (dictation_pipeline::prewarm_input_recording(s_->app, s_->state, 0)) {
          s_->started.store(false);
          s_->prewarmed.store(true);
          s_->refused.store(false);
          s_->ended.store(false);
          s_->tainted.store(false);
          s_->deferred_combo.store(false);
          s_->hold_started_at.store(now_);
        }
      }
      return TapVerdict::PassOn;
    }
    ParsedBinding t = TRANSLATE_BINDING.load();
    if (t.key_code >= 0 && t.key_code == kc && m == t.flags) {
      if (!e.autorepeat) translate::toggle(s_->app, s_->state);
      swallowed_keys_.insert(kc);
      return TapVerdict::Swallow;
    }
    return TapVerdict::PassOn;
  }

  static bool could_bind(uint16_t kc) {
    if (kc == RETURN_KEY || kc == SPACE_KEY || kc == ESCAPE_KEY) return true;
    for (const BindingCell* b : {&SEND_BINDING, &TOGGLE_BINDING, &PASTE_LAST_BINDING, &UNDO_BINDING}) {
      if (b->key_code.load() == kc) return true;
    }
    return false;
  }

  std::shared_ptr<TapState> s_;
  platform::EventTap& tap_;
  runtime::Clock& clock_;
  uint64_t epoch_seen_;
  uint64_t now_ = 0;
  std::set<uint16_t> swallowed_keys_;
  std::map<uint16_t, PendingAction> on_release_;
  std::map<uint8_t, MouseOwner> mouse_owners_;
  bool post_capture_guard_ = false;
  bool send_combo_fired_ = false;
  bool toggle_combo_down_ = false;
  bool paste_combo_down_ = false;
  bool undo_combo_down_ = false;
};

}  // namespace

namespace {
std::atomic<runtime::Clock*> g_listener_clock{nullptr};
}  // namespace

runtime::Clock& listener_clock() {
  runtime::Clock* c = g_listener_clock.load();
  return c ? *c : runtime::real_clock();
}

platform::TapCallback make_tap_callback(std::shared_ptr<TapState> tap_state, platform::EventTap& tap,
                                        runtime::Clock& clock) {
  auto cb = std::make_shared<Callback>(std::move(tap_state), tap, clock);
  return [cb](const TapEvent& e) { return (*cb)(e); };
}

HotkeyListener::HotkeyListener(const app::AppHandle* app, state::SharedRuntimeState state,
                               platform::EventTap& tap, runtime::Clock& clock, Options options)
    : tap_state_(std::make_shared<TapState>()),
      tap_(tap),
      clock_(clock),
      options_(options),
      watchdog_(tap_state_, tap, clock) {
  tap_state_->app = app;
  tap_state_->state = std::move(state);
  g_listener_clock.store(&clock);
}

HotkeyListener::~HotkeyListener() {
  runtime::Clock* mine = &clock_;
  g_listener_clock.compare_exchange_strong(mine, nullptr);
  tap_thread_.request_stop();
  watchdog_thread_.request_stop();
  {
    std::lock_guard lock(TAP_PORT.mutex);
    if (TAP_PORT.tap) TAP_PORT.tap->stop();
  }
}

void HotkeyListener::start() {
  tap_thread_ = runtime::named_jthread("hotkey-tap", [this](std::stop_token stop) { tap_thread(stop); });
  if (options_.run_watchdog) {
    watchdog_thread_ = runtime::named_jthread("hotkey-watch", [this](std::stop_token stop) {
      while (clock_.sleep_for(WATCHDOG_TICK, stop)) watchdog_.tick();
    });
  }
}

void HotkeyListener::tap_thread(std::stop_token stop) {
  while (!stop.stop_requested()) {
    while (!tap_.trusted()) {
      if (!clock_.sleep_for(TRUST_POLL, stop)) return;
    }
    auto created = tap_.create_tap(make_tap_callback(tap_state_, tap_, clock_));
    if (!created) {
      if (!g_create_failure_reported.exchange(true)) {
        logging::dbg_log("TAP FAILED (Accessibility missing?) — retrying every 5s");
        std::fprintf(stderr,
                     "Failed to create CGEventTap. Grant Input Monitoring permission. Retrying every 5s…\n");
        if (tap_state_->state) {
          state::log_and_emit(
              *tap_state_->state, tap_state_->app, state::LogLevel::Error,
              "Hotkey inactive: grant Input Monitoring permission in System Settings (retrying "
              "automatically)");
        }
      }
      if (!clock_.sleep_for(CREATE_RETRY, stop)) return;
      continue;
    }
    std::unique_ptr<platform::Tap> tap = std::move(*created);
    logging::dbg_log("TAP created");
    tap->set_enabled(true);
    refresh_translate_hotkey();
    refresh_input_hotkey();
    forget_grab_set();
    update_grab_set(*tap_state_, tap_);
    if (tap_state_->state) {
      state::log_and_emit(*tap_state_->state, tap_state_->app, state::LogLevel::Info,
                          "Hotkey event tap active");
    }
    {
      std::lock_guard lock(TAP_PORT.mutex);
      TAP_PORT.tap = tap.get();
      if (stop.stop_requested()) tap->stop();
    }
    tap->run();
    {
      std::lock_guard lock(TAP_PORT.mutex);
      TAP_PORT.tap = nullptr;
    }
    HOLD_KEY_DOWN.store(false);
    TAP_RECOVERY_EPOCH.fetch_add(1);
  }
}

void start_default_hotkey_listener(const app::AppHandle* app, state::SharedRuntimeState state) {
  static std::once_flag once;
  std::call_once(once, [&] {
    auto* p = platform::current();
    if (!p) return;
    // The listener lives as long as the process.
    auto* listener = new HotkeyListener(app, std::move(state), p->event_tap(), runtime::real_clock());
    listener->start();
  });
}

}  // namespace hotkey
