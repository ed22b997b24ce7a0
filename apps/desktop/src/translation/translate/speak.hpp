// Spoken output of translations in interpretation mode. `speak_update` is the speech selection that
// `emit_now` runs for every update (with `INTERPRET` set and a row that has a translation of its own) before
// the update is sent: it picks the piece of translated text the update brings, if any, and hands it to
// `interpret_speak`, which filters it (session running and not paused, segment order, length, recent
// repeats) and says it through `audio::speak`, the one way to the bridge's speech output.
//
// Committed sentences of a segment are said as soon as each is complete; a segment's final is said only
// when nothing of the segment was said before. A committed translation that was rewritten rather than
// extended resumes after the last sentence end it shares with the part already said (its start when none),
// never inside a character, and leaves out the sentences that part said. `SEG_COMMIT_SPOKEN` keeps, per
// segment, the start of the committed translation already said; `SPOKEN_RECENT` the keys of the last 8 texts
// said within 120 s on the emission environment's clock; `SPOKEN_SEG` the highest segment number + 1 that
// reached the order test (never reset, like the segment numbers).
//
// Thread rules: any thread (the session, recognition and hold threads, the passes' tasks, the stop
// command). `SEG_COMMIT_SPOKEN` and `SPOKEN_RECENT` each have their own mutex; neither is held with the
// other, while the debug log is written or while speech is handed on. `SPOKEN_SEG` is lock-free.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "translation/translate/records.hpp"
#include "translation/translate/text_keys.hpp"

namespace translate {

// Per segment, the start of its committed translation that was already handed to speech; its length is
// the byte offset the next committed sentence starts at. The text itself is kept so that a rewritten
// committed translation is told from a longer one.
struct SegCommitSpoken {
  std::mutex mutex;
  std::map<uint64_t, std::string> spoken;
};
extern SegCommitSpoken SEG_COMMIT_SPOKEN;

// The texts said last, oldest first, at most SPOKEN_RECENT_MAX.
struct SpokenRecent {
  std::mutex mutex;
  std::deque<RecentSpeech> entries;
};
extern SpokenRecent SPOKEN_RECENT;
inline constexpr size_t SPOKEN_RECENT_MAX = 8;

extern std::atomic<uint64_t> SPOKEN_SEG;

// A text with fewer core characters than this (after `spoken_text_key`) is not said.
inline constexpr size_t MIN_SPOKEN_KEY_CHARS = 3;

// What ends a sentence for committed speech: line feed, ! . ; ? and ！ ； ？ … 。 (not a comma).
bool ends_spoken_sentence(char32_t c);

// The speech selection for one update (see above). Never fails.
void speak_update(const TranslateUpdate& update);

// Says `text` for segment `seg` unless a filter drops it; writes "SPEAK id=<seg> <n>ch" or, for a repeat,
// "SPEAK-DUP id=<seg>". Never fails.
void interpret_speak(std::string_view text, uint64_t seg);

// Session start: forgets every segment's spoken offset and the recent texts. `SPOKEN_SEG` stays.
void reset_spoken_state();

}  // namespace translate
