// Ordered emission of row updates to the translation window. Every producer reports through `emit_update`:
// partial updates go out at once; a segment's "final" update goes out only after every older segment has
// closed, or after 6 s (then out of order, with a HOLD-TIMEOUT debug line); a "discarded" update goes out
// at once and closes its segment. `emit_now` is the one point where an update leaves: the EMIT debug line,
// the speech hook (interpretation mode, a row with a translation of its own; speak.hpp), then
// `voxquill://translate-update` to every window.
//
// Segment numbers come from `SEG_COUNTER` (from 1, never reset). `OPEN_SEGS` holds the numbers opened and
// not yet closed, `HELD_FINALS` the finals waiting for older segments (one per number, a newer replacing the
// older). Every row the window was sent ends with a "final" or a "discarded" update, however its segment
// closes: `OPEN_SEGS` also remembers which open segments the window shows as live rows, so that a segment
// closed without a final (its finalize pass found nothing) sends "discarded", and a session's stop ends
// the rows still live as they stand. Where both are taken, `OPEN_SEGS` comes first: `emit_update` looks for
// an older open segment and holds the final under both locks together, so an older segment that closes at
// that very moment either sees the held final or leaves before the look; a final is never held for nothing.
//
// Thread rules: any thread. No lock of this module is held while `emit_now` runs, an event is sent or the
// debug log is written. The 6 s hold is a task on the emission environment's queue (its own queue on the
// real clock; tests install a queue on a manual clock and step it).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "translation/translate/records.hpp"

namespace translate {

inline constexpr std::string_view TRANSLATE_UPDATE_EVENT = "voxquill://translate-update";
// The one window that draws the rows. Updates come several times a second while a session hears speech,
// and each event is a script run in the page it is sent to: the other pages listen to none of them.
inline constexpr std::string_view UPDATE_WINDOW = "translate";
inline constexpr runtime::Duration HOLD_TIMEOUT = std::chrono::seconds(6);

extern std::atomic<uint64_t> SEG_COUNTER;
// Interpretation mode: finished translations are also spoken (the speech hook runs).
extern std::atomic<bool> INTERPRET;

struct OpenSegs {
  std::mutex mutex;
  std::set<uint64_t> ids;
  // The rows the window was sent for segments in `ids`: true while the row is live (an update went out and
  // no final or discarded after it), false once it ended.
  std::map<uint64_t, bool> rows;
};
extern OpenSegs OPEN_SEGS;

struct HeldFinals {
  std::mutex mutex;
  std::map<uint64_t, TranslateUpdate> updates;
};
extern HeldFinals HELD_FINALS;

// Where the emission's delayed work and diagnostics go. The process uses a queue of its own on the real
// clock and `logging::dbg_log`; tests install their own. The queue must outlive every use.
struct EmitEnv {
  runtime::SerialQueue* holds = nullptr;
  std::function<void(std::string_view line)> dbg;
  // Spoken output of an update (interpretation mode): the process's is `speak_update` (speak.hpp).
  std::function<void(const app::AppHandle* app, const TranslateUpdate& update)> speak;
  // What spoken output measures its repeat window with; unset: the clock of `holds`.
  runtime::Clock* clock = nullptr;
  // Test hook: runs inside `emit_update` after the look for an older open segment found one, before the
  // final is held.
  std::function<void()> after_hold_look;
};

EmitEnv emit_env();

// A new segment number, opened in `OPEN_SEGS`.
uint64_t next_seg();
// Closes the segment and publishes, in ascending order, every held final that no older open segment holds
// back any more. A segment whose row the window shows live (no final or discarded went out for it) gets its
// "discarded" first, so that the window does not keep it as a live row.
void seg_close(const app::AppHandle* app, uint64_t id);
// A session's stop: the held finals go out, then every row still live becomes final as the window shows
// it (a "final" without texts: the window keeps the texts it has), in ascending order, and no segment,
// held final or row is left.
void end_open_segments(const app::AppHandle* app);
// Forgets every open segment, held final and row without sending anything (a new session's start).
void clear_open_segments();
// The EMIT line, the speech hook, the event. Never fails.
void emit_now(const app::AppHandle* app, TranslateUpdate update);
// The producers' entry (see above).
void emit_update(const app::AppHandle* app, TranslateUpdate update);
// A "partial" update with an empty source and `noTranslation` false, through `emit_update`.
void emit_partial_translation(const app::AppHandle* app, uint64_t id, std::string_view translated,
                              std::string_view committed_source, std::string_view committed_translated,
                              std::string_view side, std::string_view engine);

// The side of a text in the pair: "" for a text without a letter, digit or character at or above U+2E80;
// "a" when the pair cannot be named or both languages share a script class; else "b" when the text's
// dominant script is the second language's class, otherwise "a".
std::string source_side(std::string_view text, std::string_view pair);

}  // namespace translate
