#include "hotkey/listener.hpp"

#include <cstdio>
#include <set>
#include <string>

#include "app/events.hpp"
#include "dictation_pipeline/flags.hpp"
#include "dictation_pipeline/flow_hooks.hpp"
#include "hotkey/bindings.hpp"
#include "logging/dbg_log.hpp"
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
      s_->translate_tainted.store((tap_.flags_state() & MODIFIER_MASK) != 0);
      reenable_tap_if_needed();
      return TapVerdict::PassOn;
    }
    if (e.tagged) return TapVerdict::PassOn;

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
    switch (e.type) {
      case TapEventType::OtherMouseDown:
      case TapEventType::OtherMouseUp:
      case TapEventType::OtherMouseDragged:
        return verdict;
      case TapEventType::FlagsChanged:
        modifiers(e);
        return verdict;
      case TapEventType::KeyDown:
      case TapEventType::KeyUp:
        return key(e);
      default:
        return verdict;
    }
  }

 private:
  bool hold_in_progress() const { return s_->hold_started_at.load() != 0; }

  void prune_swallowed() {
    for (auto it = swallowed_keys_.begin(); it != swallowed_keys_.end();) {
      it = tap_.key_state(*it) ? std::next(it) : swallowed_keys_.erase(it);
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

  // The Cancel action of the in-dictation keys: the holds end and the dictation is cancelled.
  void cancel_dictation() {
    s_->mouse_hold_started_at.store(0);
    bool mouse_started = s_->mouse_started.exchange(false);
    bool mouse_prewarmed = s_->mouse_prewarmed.exchange(false);
    if (mouse_prewarmed && !mouse_started) dictation_pipeline::prewarm_cancel();
    if (s_->prewarmed.load() && !s_->started.load()) dictation_pipeline::prewarm_cancel();
    s_->deferred_flags.store(0);
    s_->deferred_combo.store(false);
    s_->tainted.store(true);
    s_->started.store(false);
    s_->prewarmed.store(false);
    dictation_pipeline::cancel_active_recording(s_->state, s_->app, "Input dictation cancelled");
    latch_clear(s_->app);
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
                     " held_ms=" + std::to_string(held) + " started=" + bool_text(started) +
                     " prewarmed=" + bool_text(s_->prewarmed.load()) +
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
      if (!started && !s_->tainted.load() && !OTHER_KEY_DURING_HOLD.load()) {
        dictation_pipeline::show_overlay_hint(s_->app, s_->state, "too-short");
      }
    } else if (verdict == FnRelease::Stop) {
      dictation_pipeline::stop_recording(s_->state, s_->app);
    }
    s_->started.store(false);
    s_->prewarmed.store(false);
    s_->tainted.store(false);
    s_->deferred_combo.store(false);
  }

  void hold_in_progress_rules(const TapEvent& e, bool down, uint64_t rf, uint64_t extra) {
    uint64_t session = tap_.flags_state();
    if (!LATCHED.load() && !s_->tainted.load()) {
      if (s_->deferred_combo.load() && (s_->deferred_flags.load() & ~(session & REQUIRED_MASK)) != 0) {
        // A modifier that joined the hold was released again: another application's shortcut.
        cancel_dictation();
        return;
      }
      uint64_t outside = session & MODIFIER_MASK & ~rf;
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

  void modifiers(const TapEvent& e) {
    uint64_t m = e.flags & MODIFIER_MASK;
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
      dictation_pipeline::stop_recording(s_->state, s_->app);
      latch_clear(s_->app);
      s_->hold_started_at.store(now_);
      s_->started.store(false);
      s_->prewarmed.store(false);
      s_->tainted.store(true);
      return;
    }
    auto status = get_status(s_->state);
    if (!is_idle_or_failed(status)) {
      logging::dbg_log("FN press IGNORED (busy) status=" + status_debug(status));
      dictation_pipeline::show_overlay_hint(s_->app, s_->state, "busy");
      return;
    }
    if (s_->mouse_prewarmed.load()) return;  // a mouse hold owns the dictation
    OTHER_KEY_DURING_HOLD.store(false);
    s_->started.store(false);
    s_->prewarmed.store(false);
    s_->tainted.store(extra != 0);
    s_->deferred_combo.store(false);
    s_->hold_started_at.store(now_);
    if (extra == 0) s_->prewarmed.store(dictation_pipeline::prewarm_input_recording(s_->app, s_->state, 0));
  }

  TapVerdict key(const TapEvent& e) {
    uint16_t kc = e.key_code;
    bool is_down = e.type == TapEventType::KeyDown;
    if (swallowed_keys_.count(kc)) {
      if (!is_down) {
        if (!tap_.key_state(kc)) swallowed_keys_.erase(kc);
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
    if (hold_in_progress() && !LATCHED.load() && kc != RETURN_KEY && kc != trigger) {
      if (!s_->tainted.exchange(true) && s_->started.load()) {
        dictation_pipeline::cancel_active_recording(s_->state, s_->app,
                                                    "Input hotkey cancelled: combo key detected");
      } else if (s_->prewarmed.load() && !s_->started.load()) {
        dictation_pipeline::prewarm_cancel();
      }
    }
    if (s_->translate_pressed_at.load() != 0) s_->translate_tainted.store(true);

    uint64_t m = e.flags & MODIFIER_MASK;
    uint64_t rf = INPUT_REQ_FLAGS.load() & REQUIRED_MASK;
    // The session's key state is asked only for the binding's own key (it costs a round trip to the X
    // server).
    if (!e.autorepeat && trigger == kc && tap_.key_state(kc) && !hold_in_progress() && m == rf &&
        (tap_.flags_state() & rf) == rf) {
      app::emit_to_all(s_->app, HOLD_KEY_PRESSED_EVENT, vq::json::Value(false));
      if (LATCHED.load()) {
        s_->hold_started_at.store(now_);
        s_->tainted.store(true);
        dictation_pipeline::stop_recording(s_->state, s_->app);
        latch_clear(s_->app);
        return TapVerdict::PassOn;
      }
      if (is_idle_or_failed(get_status(s_->state))) {
        if (dictation_pipeline::prewarm_input_recording(s_->app, s_->state, 0)) {
          s_->started.store(false);
          s_->prewarmed.store(true);
          s_->tainted.store(false);
          s_->deferred_combo.store(false);
          s_->hold_started_at.store(now_);
        }
      }
    }
    return TapVerdict::PassOn;
  }

  std::shared_ptr<TapState> s_;
  platform::EventTap& tap_;
  runtime::Clock& clock_;
  uint64_t epoch_seen_;
  uint64_t now_ = 0;
  std::set<uint16_t> swallowed_keys_;
};

}  // namespace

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
}

HotkeyListener::~HotkeyListener() {
  tap_thread_.request_stop();
  watchdog_thread_.request_stop();
  {
    std::lock_guard lock(TAP_PORT.mutex);
    if (TAP_PORT.tap) TAP_PORT.tap->stop();
  }
}

void HotkeyListener::start() {
  tap_thread_ = std::jthread([this](std::stop_token stop) { tap_thread(stop); });
  if (options_.run_watchdog) {
    watchdog_thread_ = std::jthread([this](std::stop_token stop) {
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
