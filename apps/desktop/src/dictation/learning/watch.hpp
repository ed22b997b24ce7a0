// The watch of a confirmed paste: for up to 30 s after the paste it reads the field that received the text
// and learns the words the user corrected there.
//
// `run_watch` is the watch's decision as a pure step machine: given its state, what the field showed at one
// reading and the time of that reading, it says wait (read again after `interval()`), read the field one
// last time, learn from a text, or end. `run_watch_thread` is the thin body around it: it finds the field
// and the pasted text, reads the field on the desktop's accessibility role, sleeps on the desktop's clock in
// slices of at most 100 ms, and ends at the next check once learning is switched off or a newer paste
// (paste-last, an undo swap, a sent key) moved `NEWEST_PASTE` past its generation.
//
// Thread rules: a WatchState belongs to the one watch thread. The watch threads share only NEWEST_PASTE
// (atomic), the settings (their lock) and the ledger (LEDGER_LOCK, inside `commit`).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/app/app_handle.hpp"
#include "base/desktop/desktop.hpp"
#include "base/runtime/clock.hpp"
#include "input/ax_text/ax_text.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/accessibility.hpp"
#include "voxquill/learn.hpp"

namespace learning {

using namespace std::chrono_literals;

inline constexpr runtime::Duration FIND_FIELD_LIMIT = 6s;
inline constexpr runtime::Duration FIND_TEXT_LIMIT = 2s;
inline constexpr runtime::Duration WATCH_LIMIT = 30s;
inline constexpr runtime::Duration EDITING_INTERVAL = 60ms;
inline constexpr runtime::Duration IDLE_INTERVAL = 250ms;
inline constexpr runtime::Duration SLEEP_SLICE = 100ms;
inline constexpr runtime::Duration SETTLE = 1500ms;
inline constexpr runtime::Duration AWAY_LIMIT = 1500ms;
// A field emptied this soon after the reading before is taken as a sent message.
inline constexpr runtime::Duration SENT_GAP = 100ms;
// Whatever the application answers or withholds, one look at it (its focus, the field's value) waits for it
// at most LOOK_BOUND, and the watch asks it nothing past WATCH_BOUND after the watch began: its thread ends
// by then.
inline constexpr runtime::Duration LOOK_BOUND = 2s;
inline constexpr runtime::Duration WATCH_BOUND =
    FIND_FIELD_LIMIT + FIND_TEXT_LIMIT + WATCH_LIMIT + 2 * LOOK_BOUND;

// One reading of the loop: whether the watched element has the focus, and its value when it has and its
// role is readable.
struct FieldReading {
  bool focused = false;
  std::optional<std::string> value;
};
// The last reading: the watched element's text, read again while its role is still readable.
struct FinalReading {
  std::optional<std::string> value;
};
using Reading = std::variant<FieldReading, FinalReading>;

struct Step {
  enum class Kind {
    Wait,       // read the field again after interval()
    ReadFinal,  // take the final reading now
    Learn,      // learn from `text`; the watch ends when that learned something, or when `last`
    End,
  };
  Kind kind = Kind::Wait;
  std::string text;
  bool last = false;
};

struct WatchState {
  learn::Baseline baseline;
  std::string last_text;
  bool changed = false;
  runtime::TimePoint last_change;
  runtime::TimePoint last_read;
  std::optional<runtime::TimePoint> away_since;
  runtime::TimePoint deadline;
  // Set when the final reading is due: whether the user was still in the field.
  std::optional<bool> focus_present;

  // The state right after the baseline was taken at `now`.
  static WatchState start(learn::Baseline baseline, runtime::TimePoint now);
  // How long to wait before the next reading: 60 ms while the user is editing, else 250 ms.
  runtime::Duration interval() const { return changed ? EDITING_INTERVAL : IDLE_INTERVAL; }
  // Whether the next reading is the final one.
  bool final_due(runtime::TimePoint now) const { return focus_present.has_value() || now > deadline; }
};

// One step of the watch; see the file comment.
Step run_watch(WatchState& state, const Reading& reading, runtime::TimePoint now);

// One reading of the loop: whether `watched` is the process's focused element, and then its value.
FieldReading read_field(const desktop::Desktop& d, std::int32_t pid, const ax_text::Element& watched);

// What a watch runs on.
struct WatchEnv {
  desktop::Desktop desktop;
  const app::AppHandle* app = nullptr;
  state::SharedRuntimeState state;  // for the "Learned" log line; may be empty
  // Whether learning from edits is on (`learning_on` in the process).
  std::function<bool()> learning_on;
};

// The body of one watch thread; returns when the watch ends. Answers whether it learned.
bool run_watch_thread(const WatchEnv& env, std::int32_t pid, platform::AxElement field,
                      const std::string& pasted, std::uint64_t generation);

// Starts the watch thread of a confirmed paste on the process's desktop; a thread that cannot be started
// leaves the paste without a watch (a debug line says so).
void start_watch(const app::AppHandle* app, const state::SharedRuntimeState& state, std::int32_t pid,
                 dictation_pipeline::FieldElement field, const std::string& pasted, std::uint64_t generation);

}  // namespace learning
