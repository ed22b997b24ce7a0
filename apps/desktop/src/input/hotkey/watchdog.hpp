// The tap watchdog: every 20 ms it looks at the hold state and the physical key and button state, because
// events get lost (a key released while the tap was off, a button released outside its view) and because a
// hold must start recording once it is 150 ms old with no further event. Every 250th tick it re-enables a
// disabled tap. A keyboard hold found released on 3 consecutive ticks ends (stop, cancel or prewarm cancel);
// a mouse hold older than 600 ms whose button is up on 5 consecutive ticks ends. It also closes a shortcut
// capture at its deadline, arms and clears the hands-free latch, and keeps the tap's grab set current.
// Thread rules: `tick` runs on the watchdog thread (or a test's); it shares `TapState` with the tap thread
// cell by cell.
#pragma once

#include <cstdint>
#include <memory>

#include "base/runtime/clock.hpp"
#include "input/hotkey/tap_state.hpp"
#include "platform/event_tap.hpp"

namespace hotkey {

inline constexpr std::chrono::milliseconds WATCHDOG_TICK{20};
inline constexpr uint32_t REENABLE_EVERY_TICKS = 250;
inline constexpr uint32_t KEY_RELEASE_TICKS = 3;
inline constexpr uint32_t MOUSE_RELEASE_TICKS = 5;
inline constexpr uint64_t MOUSE_LOST_RELEASE_MS = 600;
inline constexpr uint64_t TRANSLATE_TAP_FORGET_MS = 3000;

class Watchdog {
 public:
  Watchdog(std::shared_ptr<TapState> tap_state, platform::EventTap& tap, runtime::Clock& clock)
      : s_(std::move(tap_state)), tap_(tap), clock_(clock) {}
  // One pass (the thread sleeps 20 ms before each).
  void tick();
  uint32_t ticks() const { return ticks_; }

 private:
  void pass();
  // The hands-free latch: armed once its dictation is seen running, cleared once it has ended (or 3 s after
  // a latch whose dictation never ran).
  void latch_rule(uint64_t now);

  std::shared_ptr<TapState> s_;
  platform::EventTap& tap_;
  runtime::Clock& clock_;
  uint32_t ticks_ = 0;
  uint32_t key_released_ = 0;
  uint32_t mouse_released_ = 0;
};

// Milliseconds since the epoch on the clock (0 before the epoch).
uint64_t epoch_ms(runtime::Clock& clock);

}  // namespace hotkey
