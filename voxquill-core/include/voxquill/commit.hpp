// Commit helpers for streaming transcripts. A streaming recognizer keeps revising the end of its partial
// text; these functions decide how far a "locked" prefix that the user already sees may grow, keep an
// unfinished number out of it, and tell where a sentence ends. Lengths and counts are in characters unless a
// byte index is named. Pure functions on UTF-8 text; no state, safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace commit {

// Number of core characters (stability::is_core_char) in the text.
size_t core_count(std::string_view text);

// Number of leading characters of `a` that agree with `b`, walking both in step. Two characters agree when
// they are equal after folding ASCII A–Z, or when both are sentence punctuation (! , . : ; ? and ！ ， ： ；
// ？ 、 。), whichever marks they are.
size_t common_prefix_chars(std::string_view a, std::string_view b);

// "zero" … "nine" (ASCII case ignored, whole word only) as the digit '0' … '9'; anything else gives nothing.
std::optional<char> digit_word(std::string_view word);

// A count e ≤ n such that the first e characters of `text` do not end inside a number: trailing separators
// (space , . 、 ，), runs of ASCII digits and spelled digit words are stepped back over repeatedly. When no
// digit and no digit word is met on the way, nothing is held back: the result is n (at most the length).
size_t digit_holdback(std::string_view text, size_t n);

// The new locked text when the current partial `newer` has grown past `locked` in a part that agrees with
// the `older` partial and does not end inside a number; nothing when there is no progress, when `newer` no
// longer continues `locked`, or when only whitespace would be added.
std::optional<std::string> try_advance(std::string_view older, std::string_view locked,
                                       std::string_view newer);

// True when the text, trailing whitespace removed, ends with ! ? … 。 ！ ？, or with a "." that does not
// follow an ASCII digit.
bool ends_sentence(std::string_view text);

// True when the text cut at byte index n ends a sentence there. A "." counts unless it follows a digit, is
// followed by an ASCII letter or digit (e.g, 1.5), or ends a token that holds another "." (U.S.). An index
// past the end or inside a character ends no sentence.
bool ends_sentence_at(std::string_view text, size_t n);

}  // namespace commit
