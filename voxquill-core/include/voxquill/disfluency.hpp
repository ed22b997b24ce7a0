// Disfluency clean-up of Chinese transcripts: hesitation sounds (啊 嗯 呃 ...), stutters (我我我), doubled
// characters and repeated phrases are removed before a transcript is rewritten. Every destructive decision
// is checked against the Chinese word list of the lexicon pack, so that a filler that belongs to a word or
// closes a phrase, and a doubled character that is a word of its own (谢谢), stay.
//
// The clean-up is destructive and runs only when the installed pack is loaded and its manifest enables it;
// otherwise `clean` returns its input unchanged. Collapsing stutters needs no pack and is also the first step
// of the rule polish.
//
// Texts are UTF-8; positions and lengths count characters. Every function has an explicit-pack form (null =
// no pack); the forms without it read the published pack. Pure apart from that read; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/lexicon.hpp"

namespace disfluency {

// Rank from which a Chinese pack word counts as a known word (the manifest's min_rank).
inline constexpr uint8_t KNOWN_WORD_RANK = 8;

// Hesitation sounds: 呀 呃 哦 唉 啊 嗯 噢 额.
bool is_filler(char32_t c);
// Laughter: 呵 哈 嘻 嘿.
bool is_laughter(char32_t c);
// White space and every character that is neither alphabetic nor numeric (punctuation, symbols); letters of
// any script and digits are not boundaries.
bool is_token_boundary(char32_t c);

// The rank and part-of-speech tag of a Chinese pack word; nothing when the pack has no such Chinese word.
struct ZhHit {
  uint8_t rank = 0;
  std::string pos;
  friend bool operator==(const ZhHit&, const ZhHit&) = default;
};
std::optional<ZhHit> zh_hit(const lexicon::Lexicon* lex, std::string_view text);
std::optional<ZhHit> zh_hit(std::string_view text);

// A word of a segmented run: start and length in characters.
struct Word {
  size_t start = 0;
  size_t len = 0;
  friend bool operator==(const Word&, const Word&) = default;
};
// Forward maximum matching: at each position the longest slice of 5 down to 2 characters that is a Chinese
// word of rank 1 or more, else one character. The words cover the run in order.
std::vector<Word> segment_run(const lexicon::Lexicon* lex, std::u32string_view run);
std::vector<Word> segment_run(std::u32string_view run);

// The whole clean-up when the pack is loaded with clean-up enabled; otherwise a copy of the text.
std::string clean(const lexicon::Lexicon* lex, std::string_view text);
std::string clean(std::string_view text);

// The five stages in order, whatever the manifest says (without a pack no word is known).
std::string clean_with_lookup(const lexicon::Lexicon* lex, std::string_view text);
std::string clean_with_lookup(std::string_view text);

// Stutters only: every run of 3 or more identical Han characters, other than laughter and numerals (a number
// such as 一九九九 is no stutter), becomes one.
std::string collapse_repeats_loaded(std::string_view text);
std::string collapse_repeats(std::string_view text);

// ---- the stages, one by one ---------------------------------------------------------------------------

// Stage 1: the kept characters, each marked when it follows a removed filler (from the first character after
// it up to and including the first kept character that is not a boundary).
struct Stripped {
  std::u32string chars;
  std::vector<bool> after_filler;
};
Stripped strip_fillers(const lexicon::Lexicon* lex, std::u32string_view text);

// Stage 2: removes up to three separators (, . 、 。 ，) that split a pack word between two Han characters.
std::u32string join_split_words(const lexicon::Lexicon* lex, Stripped text);

// Stage 3 on characters.
std::u32string collapse_stutters(std::u32string_view text);

// Stage 4: a doubled Han character AA stays when it is a numeral, a known word or opens an AABB pack word,
// else becomes A.
std::u32string collapse_doubles(const lexicon::Lexicon* lex, std::u32string_view text);

// Stage 5: a phrase of 2 to 12 characters said twice or more in a row (optionally with one boundary
// character between the copies) is kept once; up to four passes. Numerals alone are no phrase.
std::u32string collapse_phrases(const lexicon::Lexicon* lex, std::u32string_view text);

}  // namespace disfluency
