// Stability tests for streaming partial transcripts: which characters carry content ("core" characters:
// letters, digits and other alphanumerics, as opposed to punctuation, symbols and spaces), whether a text
// continues a prefix in its core characters, and how to cut the part of a new text that repeats the end of
// text already committed. Pure functions on UTF-8 text; no state, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace stability {

// An ASCII letter or digit, a character with the Unicode Alphabetic property, or a numeric character (Nd, Nl,
// No). CJK ideographs, kana and Hangul are core; punctuation, symbols and whitespace are not.
bool is_core_char(char32_t c);

// True when the core characters of `prefix` open the core characters of `text`, comparing ASCII letters
// without case. Non-core characters of either text are skipped wherever they are; an empty prefix (or one of
// punctuation only) opens every text.
bool core_starts_with(std::string_view text, std::string_view prefix);

// The longest overlap tried between the end of the committed text and the start of the next one.
inline constexpr size_t MAX_OVERLAP_CHARS = 24;

// `next` without the longest run of 2 to 24 characters that ends `prev` and opens `next` (compared exactly),
// and without the whitespace that then leads it. A single repeated character is never cut; either text empty,
// or no such run, gives `next` unchanged.
std::string strip_prev_overlap(std::string_view prev, std::string_view next);

}  // namespace stability
