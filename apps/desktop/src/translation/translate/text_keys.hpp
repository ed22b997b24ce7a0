// Text keys of live translation's checks and of its spoken output: the key that tells a text already
// spoken from a new one, the window of recently spoken texts, the comparison key of the untranslated check,
// and the words and word pieces that the prompt-echo check compares. Pure functions on UTF-8 text (the
// window edits the list it is given); any thread, no lock of their own.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/clock.hpp"

namespace translate {

// The lower-case mapping of every core character (letters, digits, CJK) in order; punctuation, white space
// and other symbols are left out. "Hello, World!" and "hello world" both give "helloworld".
std::string spoken_text_key(std::string_view text);

// One text that spoken output has said, by its key, with the time it was said.
struct RecentSpeech {
  std::string key;
  runtime::TimePoint spoken_at;
};

// How long a spoken text counts as recent: entries aged 120 whole seconds or more are dropped.
inline constexpr std::chrono::seconds RECENT_SPEECH_WINDOW{120};

// Removes every entry whose age at `now`, in whole seconds, is RECENT_SPEECH_WINDOW or more; the others keep
// their order. An entry 119.9 s old stays.
void prune_recent_speech(std::deque<RecentSpeech>& recent, runtime::TimePoint now);

// The text without white space, ASCII punctuation, the middle dot, the CJK marks 、。《》「」『』 and the
// full-width ！（），：；？. Case is left as it is: "(Hello) world" gives "Helloworld".
std::string comparison_key(std::string_view text);

// The words of a text: the runs of Unicode letters and digits, each lower-cased. "speaker's" gives
// "speaker" and "s".
std::vector<std::string> words(std::string_view text);

// The word lists of the pieces of `text` cut at every character in `separators`, in text order; pieces
// without a word are passed over.
std::vector<std::vector<std::string>> word_pieces(std::string_view text, std::u32string_view separators);

// The two cuts the echo check makes: at "…" and line feeds, and at ".".
inline constexpr std::u32string_view ELLIPSIS_AND_LINE_FEED = U"\u2026\n";
inline constexpr std::u32string_view FULL_STOP = U".";

}  // namespace translate
