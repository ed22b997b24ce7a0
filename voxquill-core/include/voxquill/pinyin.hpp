// Pinyin keys and fuzzy pinyin matching: the shared pinyin vocabulary of the text core.
//
// Speech recognizers confuse Chinese characters that sound alike, so the text core compares Chinese text by
// the pinyin readings of the lexicon pack (`Lexicon::char_readings`) and treats a fixed set of initials and
// finals as interchangeable: zh/z, ch/c, sh/s, n/l and h/f, and in/ing, en/eng and an/ang. This module gives
//   - the pinyin key of a run of characters (zhong'guo), the form that keys the pack's pinyin index;
//   - the fuzzy variants of a syllable and of a key;
//   - the character tests same pinyin and confusable pinyin;
//   - the choice of a pinyin-index word that shares a character with a window (anchored candidate);
//   - forward maximum matching, the segmentation of a Chinese run by the pack's words and the vocabulary.
//
// Every function takes the pack explicitly as `const Lexicon*`; a null pointer means "no pack loaded" and
// gives the documented answer without it (no readings, every character its own word). The forms without
// that argument read the published pack (LEXICON). All are pure and never fail; callable from any thread.
// A character is a Unicode scalar value; segment positions and lengths count characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "voxquill/lexicon.hpp"

namespace lexicon {

// The most keys fuzzy_variants returns.
inline constexpr size_t MAX_FUZZY_VARIANTS = 24;

// One segment of a segmentation: `len` characters from character `start`.
struct Segment {
  size_t start = 0;
  size_t len = 0;

  friend bool operator==(const Segment&, const Segment&) = default;
};
// Contiguous, non-overlapping segments that cover a list of characters in order.
using Segmentation = std::vector<Segment>;

// Extra words for segmentation: character count → the words of that length, each as its characters.
using ExtraWords = std::unordered_map<size_t, std::vector<std::u32string>>;

// The readings of a character: its `Lexicon::char_readings` split at every "/", the primary reading first.
// Empty when there is no pack or the character has no entry. The views point into the pack.
std::vector<std::string_view> readings(const Lexicon* lex, char32_t c);

// The primary readings of the characters joined by "'" (中国 → zhong'guo); nothing when any character has
// no readings. The empty list has the key "".
std::optional<std::string> pinyin_key(const Lexicon* lex, std::u32string_view chars);

// The variants of one toneless syllable under the fuzzy rules, in ascending byte order, without
// duplicates and without the syllable itself (zhang → zang, zhan).
std::vector<std::string> syllable_variants(std::string_view syllable);

// The keys that differ from `key` in exactly one syllable by one rule, by syllable position first and
// variant order second, at most MAX_FUZZY_VARIANTS of them (shan'lin → san'lin, shang'lin, shan'ling,
// shan'nin).
std::vector<std::string> fuzzy_variants(std::string_view key);

// Two different characters that share a reading. False for a character and itself, without a pack, and
// when either character has no readings.
bool same_pinyin(const Lexicon* lex, char32_t a, char32_t b);

// Same pinyin, or some reading of one is a fuzzy variant of some reading of the other (是 shi and 四 si).
// Symmetric; false without a pack or readings.
bool confusable_pinyin(const Lexicon* lex, char32_t a, char32_t b);

// The first entry of a pinyin-index bucket (stored order: rank descending) whose rank is at least
// `min_rank`, whose word has as many characters as the window, and which shares at least one character
// with the window, at any position. Callers pass windows of two to four characters.
std::optional<PinyinEntry> anchored_candidate(const PinyinBucket& bucket, uint8_t min_rank,
                                              std::u32string_view window);

// Forward maximum matching: at each position the longest window of two up to `max_word_chars` (at most 6)
// characters that is an extra word or a Chinese word of the pack, else one character. Without a pack every
// character is its own segment.
Segmentation fmm(const Lexicon* lex, std::u32string_view chars, const ExtraWords& extra);

// fmm with the non-empty vocabulary terms as extra words; one segment per character without a pack.
Segmentation fmm_words(const Lexicon* lex, std::u32string_view chars,
                       const std::vector<VocabularyTerm>& vocabulary);

// Forms that read the published pack.
bool same_pinyin(char32_t a, char32_t b);
bool confusable_pinyin(char32_t a, char32_t b);
Segmentation fmm_words(std::u32string_view chars, const std::vector<VocabularyTerm>& vocabulary);

}  // namespace lexicon
