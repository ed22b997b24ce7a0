#include "input/hotkey/watchdog.hpp"

#include "base/logging/dbg_log.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/hotkey/bindings.hpp"
#include "input/hotkey/capture.hpp"
#include "input/hotkey/gestures.hpp"
#include "input/hotkey/grab_set.hpp"

namespace hotkey {

uint64_t epoch_ms(runtime::Clock& clock) {
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void Watchdog::tick() {
  pass();
  update_grab_set(*s_, tap_);
}

void Watchdog::latch_rule(uint64_t now) {
  if (!LATCHED.load()) return;
  auto status = get_status(s_->state);
  uint64_t at = LATCH_AT.load();
  if (is_idle_or_failed(status)) {
    if (LATCH_ARMED.load() || (now >= at && now - at >= LATCH_UNUSED_MS)) {
      logging::dbg_log("LATCH cleared (recording finished)");
      latch_clear(s_->app);
    }
  } else if (!LATCH_ARMED.exchange(true)) {
    logging::dbg_log("LATCH armed +" + std::to_string(now >= at ? now - at : 0) + "ms after tap");
  }
}

void Watchdog::pass() {
  ++ticks_;
  uint64_t now = epoch_ms(clock_);
  if (ticks_ % REENABLE_EVERY_TICKS == 0) reenable_tap_if_needed();

  // An open shortcut capture keeps every gesture off; one past its deadline is reported and closed.
  if (CAPTURE_ACTIVE.load() && capture_watchdog(now, s_->app)) {
    s_->hold_started_at.store(0);
    s_->prewarmed.store(false);
    s_->mouse_hold_started_at.store(0);
    s_->mouse_prewarmed.store(false);
    return;
  }

  // Keyboard hold.
  if (uint64_t started_at = s_->hold_started_at.load(); started_at != 0) {
    uint64_t required = INPUT_REQ_FLAGS.load() & REQUIRED_MASK_NO_FN;
    int32_t key = INPUT_TRIGGER_KEY.load();
    bool released =
        (required & ~tap_.flags_state()) != 0 || (key >= 0 && !tap_.key_state(static_cast<uint16_t>(key)));
    if (released) {
      if (++key_released_ >= KEY_RELEASE_TICKS) {
        s_->hold_started_at.store(0);
        if (!LATCHED.load()) {
          if (s_->started.load() && s_->deferred_combo.load()) {
            dictation_pipeline::cancel_active_recording(s_->state, s_->app,
                                                        "Input hotkey cancelled: deferred modifier combo");
          } else if (s_->started.load()) {
            dictation_pipeline::stop_recording(s_->state, s_->app);
          } else if (s_->prewarmed.load()) {
            dictation_pipeline::prewarm_cancel();
          }
        }
        key_released_ = 0;
        s_->started.store(false);
        s_->prewarmed.store(false);
        s_->tainted.store(false);
        s_->deferred_combo.store(false);
      }
    } else {
      key_released_ = 0;
      if (!s_->tainted.load() && now >= started_at && now - started_at >= HOLD_START_MS &&
          !s_->started.load() && s_->prewarmed.load() && is_idle_or_failed(get_status(s_->state))) {
        s_->started.store(true);
        dictation_pipeline::PREWARM_GO.store(true);
      }
    }
  } else {
    key_released_ = 0;
  }

  latch_rule(now);

  // A live-translation tap whose release was never seen is forgotten.
  if (uint64_t pressed = s_->translate_pressed_at.load(); pressed != 0 && now > pressed &&
                                                          now - pressed > TRANSLATE_TAP_FORGET_MS &&
                                                          (tap_.flags_state() & BINDING_MASK) == 0) {
    s_->translate_pressed_at.store(0);
    s_->translate_tainted.store(false);
  }

  // Mouse hold.
  if (uint64_t started_at = s_->mouse_hold_started_at.load(); started_at != 0) {
    uint64_t held = now >= started_at ? now - started_at : 0;
    if (is_idle_or_failed(get_status(s_->state)) && held >= HOLD_START_MS && !s_->mouse_started.load() &&
        s_->mouse_prewarmed.load()) {
      s_->mouse_started.store(true);
      dictation_pipeline::PREWARM_GO.store(true);
    }
    uint8_t button = s_->mouse_button.load();
    if (held > MOUSE_LOST_RELEASE_MS && (button == 255 || !tap_.button_state(button))) {
      if (++mouse_released_ >= MOUSE_RELEASE_TICKS) {
        s_->mouse_hold_started_at.store(0);
        if (s_->mouse_started.load()) {
          dictation_pipeline::stop_recording(s_->state, s_->app);
        } else if (s_->mouse_prewarmed.load()) {
          dictation_pipeline::prewarm_cancel();
        }
        s_->mouse_started.store(false);
        s_->mouse_prewarmed.store(false);
        mouse_released_ = 0;
      }
    } else {
      mouse_released_ = 0;
    }
  } else {
    mouse_released_ = 0;
  }
}

}  // namespace hotkey
