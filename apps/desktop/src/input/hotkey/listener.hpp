// The hot-key listener: the tap thread, which owns the event tap (waits for trust, creates the tap and
// retries every 5 s while that fails, re-reads the bindings, runs the tap's loop and re-creates the tap when
// the loop ends), and the tap callback, which turns events into the hold gesture: pressing the hold binding
// prewarms a dictation, releasing it stops or cancels, other keys and modifiers during it taint or cancel
// it, and events we posted ourselves pass untouched. The watchdog (hotkey/watchdog.hpp) is the listener's
// second thread.
// Thread rules: the callback runs on the tap thread; it shares `TapState` with the watchdog cell by cell.
// Calls into the dictation flow run synchronously on the tap thread and must return quickly.
#pragma once

#include <memory>
#include <stop_token>
#include <thread>

#include "base/runtime/clock.hpp"
#include "input/hotkey/tap_state.hpp"
#include "input/hotkey/watchdog.hpp"
#include "platform/event_tap.hpp"

namespace hotkey {

inline constexpr std::chrono::seconds TRUST_POLL{1};
inline constexpr std::chrono::seconds CREATE_RETRY{5};

// Makes the callback of one tap (its own swallowed keys and recovery epoch) over the shared state.
platform::TapCallback make_tap_callback(std::shared_ptr<TapState> tap_state, platform::EventTap& tap,
                                        runtime::Clock& clock);

class HotkeyListener {
 public:
  struct Options {
    // Without it the test ticks the watchdog itself (`watchdog()`).
    bool run_watchdog = true;
  };
  HotkeyListener(const app::AppHandle* app, state::SharedRuntimeState state, platform::EventTap& tap,
                 runtime::Clock& clock, Options options);
  HotkeyListener(const app::AppHandle* app, state::SharedRuntimeState state, platform::EventTap& tap,
                 runtime::Clock& clock)
      : HotkeyListener(app, std::move(state), tap, clock, Options{}) {}
  // Stops both threads and ends the running tap's loop.
  ~HotkeyListener();

  // Starts the tap thread, then the watchdog thread.
  void start();
  TapState& tap_state() { return *tap_state_; }
  Watchdog& watchdog() { return watchdog_; }

 private:
  void tap_thread(std::stop_token stop);

  std::shared_ptr<TapState> tap_state_;
  platform::EventTap& tap_;
  runtime::Clock& clock_;
  Options options_;
  Watchdog watchdog_;
  std::jthread tap_thread_;
  std::jthread watchdog_thread_;
};

// The clock of the newest listener (the real clock before one exists): shortcut captures take their
// deadline from it, so the watchdog judges them on the same clock.
runtime::Clock& listener_clock();

// The listener of the process: over the installed platform's event tap and the real clock, started once
// (later calls do nothing); it runs until the process ends.
void start_default_hotkey_listener(const app::AppHandle* app, state::SharedRuntimeState state);

}  // namespace hotkey
