// The hold state that the tap callback and the watchdog share, and the process-wide statics of the hot keys:
// the running tap (TAP_PORT), the recovery epoch, the hold-key edge, the hands-free latch, and the two
// flags of a hold's release decision. Also the small operations on them that both threads use.
// Thread rules: every TapState field and every flag is its own atomic cell, read and written by the tap and
// watchdog threads without a common lock (a decision may see a mix of old and new values; both sides
// tolerate that). TAP_PORT is a mutex around the running tap, taken briefly from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/app/app_handle.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/event_tap.hpp"

namespace hotkey {

inline constexpr std::string_view HOLD_KEY_EVENT = "voxquill://hold-key";
inline constexpr std::string_view HOLD_KEY_PRESSED_EVENT = "voxquill://hold-key-pressed";
inline constexpr std::string_view INPUT_LATCHED_EVENT = "voxquill://input-latched";

// Every binding comparison is masked with the event tap's BINDING_MASK. The mask of required flags, and
// that mask without Fn (the watchdog's release test: Fn's release is left to the tap).
using platform::tap_flags::BINDING_MASK;
inline constexpr uint64_t REQUIRED_MASK = 0xff0100;
inline constexpr uint64_t REQUIRED_MASK_NO_FN = 0x7f0100;
// A hold becomes a recording once it is this old.
inline constexpr uint64_t HOLD_START_MS = 150;
inline constexpr uint16_t RETURN_KEY = 36;

struct TapState {
  std::atomic<uint64_t> hold_started_at{0};  // ms since the epoch; 0: no keyboard hold
  std::atomic<bool> prewarmed{false};
  // The keyboard hold's warm start was refused at the press, which said why; its release says nothing more.
  std::atomic<bool> refused{false};
  // The press ended a dictation (it stopped a latch) or a key during the hold ended it: its release says
  // nothing about a hold not taken.
  std::atomic<bool> ended{false};
  std::atomic<bool> started{false};
  std::atomic<bool> tainted{false};
  std::atomic<bool> deferred_combo{false};
  std::atomic<uint64_t> deferred_flags{0};
  std::atomic<uint64_t> mouse_hold_started_at{0};
  std::atomic<bool> mouse_prewarmed{false};
  std::atomic<bool> mouse_started{false};
  std::atomic<uint8_t> mouse_button{255};  // 255: none
  std::atomic<uint64_t> translate_pressed_at{0};
  std::atomic<bool> translate_tainted{false};

  state::SharedRuntimeState state;
  const app::AppHandle* app = nullptr;
};

// The running tap; present while its loop runs.
struct TapPort {
  std::mutex mutex;
  platform::Tap* tap = nullptr;
};
extern TapPort TAP_PORT;
// Advanced whenever the tap had to be re-enabled or re-created.
extern std::atomic<uint64_t> TAP_RECOVERY_EPOCH;
// The modifier-only hold binding is exactly held (edge detector of voxquill://hold-key).
extern std::atomic<bool> HOLD_KEY_DOWN;
// The hands-free latch.
extern std::atomic<bool> LATCHED;
extern std::atomic<bool> LATCH_ARMED;
extern std::atomic<uint64_t> LATCH_AT;
// A key went down during a keyboard hold (reset when a modifier-only hold starts).
extern std::atomic<bool> OTHER_KEY_DURING_HOLD;
// The last Fn press was swallowed, so its release is swallowed too.
extern std::atomic<bool> FN_SWALLOWED;

// A tap exists and is enabled.
bool event_tap_active();
// Re-enables a tap that is disabled (debug line, recovery epoch advanced); nothing otherwise.
void reenable_tap_if_needed();
// Clears the latch and emits voxquill://input-latched false.
void latch_clear(const app::AppHandle* app);

// The dictation status, or nothing when the runtime state is missing; callers treat nothing as busy.
std::optional<state::ListeningStatus> get_status(const state::SharedRuntimeState& state);
bool is_idle_or_failed(std::optional<state::ListeningStatus> s);
// "Some(Idle)", "None".
std::string status_debug(std::optional<state::ListeningStatus> s);
// "0x1e0000".
std::string hex(uint64_t v);

}  // namespace hotkey
