// The process-wide flags and records that the dictation flow shares with the hot keys, the microphone and
// the paste machinery: the go signal of a warm start, the stop flag of the running dictation, the send
// request kept for its paste, which mode is listening, the last confirmed paste and the paste generation
// that ends a learning watch. Also the two small operations on them that need no other subsystem: the
// paste guard of a dictation and the bookkeeping after an undo-rewrite swap.
//
// Thread rules: the flags are atomics, read and written from any thread without a lock (sequentially
// consistent). `LAST_PASTED` is one mutex around one optional record; hold it only to read or replace the
// record. `run_if_session` holds the runtime state's lock while its action runs, so the action must not
// take that lock again; lock order is the paste lock, then the runtime state, then the send lock.
// `finish_swap` takes `LAST_PASTED` itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/runtime/clock.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/event_tap.hpp"
#include "voxquill/undo_rewrite.hpp"

namespace dictation_pipeline {

// The hold is old enough (150 ms) or a gesture latched: the warm start may begin recording.
extern std::atomic<bool> PREWARM_GO;
// The stop flag of the running dictation: one object for the life of the process (the warm microphone
// recognises its own dictations by this very object), cleared when a dictation starts, set when it is
// stopped or cancelled.
extern std::atomic<bool> STOP_ATOMIC;

// A key press ended the running dictation and the keys of that press are not all up yet: while a key the
// hot keys took from the session is down, X keeps its passive grab active and a posted stroke comes back to
// the hot keys instead of reaching the target. Set by the hot keys with the stop, cleared once the hold key
// and every key they took are up; the dictation's paste waits for it.
extern std::atomic<bool> END_KEYS_DOWN;
// Waits until END_KEYS_DOWN is clear, at most `limit` on `clock` (polled every END_KEYS_POLL); true when
// it cleared.
inline constexpr std::chrono::milliseconds END_KEYS_POLL{10};
// How long a dictation's paste waits for them.
inline constexpr std::chrono::milliseconds END_KEYS_WAIT{2000};
bool wait_end_keys_up(runtime::Clock& clock, runtime::Duration limit);

// Modifier bits of key events, as the binding comparisons use them.
namespace modifier = platform::tap_flags;

// The send request of the running dictation: the top bit says the user ended it asking for a send, the
// modifier bits (SEND_MASK) say which combination goes out after the paste. 0 is no request.
extern std::atomic<uint64_t> QUICK_SEND;
inline constexpr uint64_t QUICK_SEND_REQUESTED = uint64_t{1} << 63;

// The word that records a send request with these modifiers (bits outside SEND_MASK are dropped).
constexpr uint64_t quick_send_word(uint64_t modifiers) {
  return QUICK_SEND_REQUESTED | (modifiers & modifier::SEND_MASK);
}
// The requested modifiers, or nothing when the word holds no request.
constexpr std::optional<uint64_t> quick_send_modifiers(uint64_t word) {
  if (!(word & QUICK_SEND_REQUESTED)) return std::nullopt;
  return word & modifier::SEND_MASK;
}

// Which feature a listening status belongs to.
enum class Mode : uint8_t { Input = 0, Translate = 2 };
// "input" or "translate".
std::string_view mode_name(Mode m);
// The mode that holds the microphone now (Input when nothing else was set).
extern std::atomic<uint8_t> CURRENT_MODE;
Mode current_mode();
void set_current_mode(Mode m);

// The dictation that was pasted last: its confirmation replaces it; paste-last, undo-rewrite and copying
// the raw text read it.
struct LastPastedCell {
  std::mutex mutex;
  std::optional<undo_rewrite::LastPasted> value;
};
extern LastPastedCell LAST_PASTED;

// The paste guard of dictation `session`: under the runtime state's lock, runs `action` only while the
// state's session generation is still `session` (no newer dictation started, none was reset) and answers
// its answer; answers false without running it otherwise.
bool run_if_session(const state::SharedRuntimeState& state, uint64_t session,
                    const std::function<bool()>& action);

}  // namespace dictation_pipeline

namespace learning {

// The paste generation: every confirmed paste, undo swap, paste-last and sent key combination moves it on
// by one; a learning watch ends as soon as it differs from the generation it started with.
extern std::atomic<uint64_t> NEWEST_PASTE;
// Moves the generation on; answers the new value.
uint64_t advance_newest_paste();

}  // namespace learning

namespace undo_rewrite {

// After the paste of an undo swap: nothing when it `failed`; otherwise turns the showing flag of the stored
// record over when it is still exactly `planned` (a newer paste may have replaced it), then, with the
// lock released, moves the paste generation on.
void finish_swap(dictation_pipeline::LastPastedCell& cell, const LastPasted& planned, bool failed);

}  // namespace undo_rewrite
