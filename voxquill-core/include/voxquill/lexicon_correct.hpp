// Transcript correction: the deterministic, model-free clean-up of what a speech recognizer wrote.
//
// `correct` applies, in order, the lexicon pack's built-in rules (ASCII left sides matched word by word with
// one edit of slack), the user's own "heard=written" rules, pinyin correction of every run of Chinese
// ideographs (first against the user's vocabulary terms, then against common pack words), the English word
// stage (near-miss words become the pack's bias terms), Chinese numerals to digits, and one space between
// Chinese and Latin text. Without a pack only the user rules, the numerals and the spacing run.
//
// Two budgets bound the damage of one call: at most 4 replacements by vocabulary terms and at most 4 by
// lexicon words or English bias terms, however long the text. A text that needs no change comes back byte
// for byte, malformed UTF-8 included.
//
// Every function takes its inputs explicitly (`const Lexicon*`, null = no pack; the user configuration);
// `correct` and the two-argument `correct_with_config` are thin wrappers over LEXICON and USER_CONFIG.
// `correct` calls the installed configuration provider, which takes the settings lock: never call it while
// holding that lock. Everything here is pure and safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "voxquill/lexicon.hpp"
#include "voxquill/pinyin.hpp"

namespace lexicon {

// Replacements allowed per text: by vocabulary terms, and by lexicon words or English bias terms.
inline constexpr size_t USER_TERM_BUDGET = 4;
inline constexpr size_t LEXICON_BUDGET = 4;

// A user term enters the pinyin index when it has this many characters, all CJK ideographs.
inline constexpr size_t USER_TERM_MIN_CHARS = 2;
inline constexpr size_t USER_TERM_MAX_CHARS = 6;
// A two-character word above this rank is never replaced by a user term; a lexicon window made only of
// one-character words above this rank is not tried.
inline constexpr uint8_t COMMON_RANK_ABOVE = 149;
// Lowest rank of an exact-pinyin and of a fuzzy-pinyin lexicon candidate.
inline constexpr uint8_t EXACT_CANDIDATE_MIN_RANK = 110;
inline constexpr uint8_t FUZZY_CANDIDATE_MIN_RANK = 150;
// How much more likely than the heard characters a lexicon word must be, per character it changes, in
// frequency classes (tenths of a decimal order of magnitude): the odds against the recognizer having
// written that character for another one of the same, or of a similar, sound.
inline constexpr int EXACT_REPLACEMENT_MARGIN = 25;
inline constexpr int FUZZY_REPLACEMENT_MARGIN = 30;
// A vocabulary term never replaces a window that cuts through a word of at least this frequency class.
inline constexpr uint8_t CROSSING_WORD_MIN_CLASS = 25;
// Longest window of the lexicon stage.
inline constexpr size_t LEXICON_WINDOW_MAX = 4;
// Lowest rank at which an English pack word counts as known.
inline constexpr uint8_t KNOWN_EN_RANK = 96;
// Shortest Latin word (in bytes) the English stage looks at.
inline constexpr size_t MIN_LATIN_WORD_BYTES = 4;

// ---- the pipeline ---------------------------------------------------------------------------------------

// The whole correction with the given pack (null = the reduced path without a pack) and configuration.
std::string correct_with_config(const Lexicon* lex, std::string_view text, const LexiconUserConfig& config);
// The same with the published pack.
std::string correct_with_config(std::string_view text, const LexiconUserConfig& config);
// The same with the published pack and one call of the installed configuration provider.
std::string correct(std::string_view text);

// ---- rule stages ----------------------------------------------------------------------------------------

// Applies the rules one after the other. An all-ASCII left side matches ASCII case-insensitively and only as
// a whole word (no ASCII letter or digit on either side); any other left side replaces every occurrence,
// case-sensitively. Rules with an empty left side are skipped.
std::string apply_user_rules(std::string_view text, const std::vector<Rule>& rules);

// The pack's built-in rules without those whose left side equals a user rule's left side ignoring ASCII
// case, in pack order.
std::vector<Rule> active_builtin_rules(const Lexicon& lex, const std::vector<Rule>& user_rules);

// Applies one built-in rule. A non-ASCII left side works like a user rule's (every occurrence). An ASCII
// left side is cut into words; a window of as many consecutive Latin words, separated only by whitespace,
// each within one edit of its rule word (directly or once repeated letters are collapsed), is replaced from
// its first word's start to its last word's end by the right side.
std::string apply_builtin_rule(std::string_view text, const Rule& rule);

// ---- Latin words ----------------------------------------------------------------------------------------

// True when the two strings, A–Z folded, are at most one byte insertion, deletion or substitution apart.
bool within_edit1(std::string_view a, std::string_view b);
// True when two neighbouring bytes are the same ASCII letter, ignoring ASCII case.
bool has_doubled_letter(std::string_view word);
// Drops every ASCII letter that repeats the letter just before it (ignoring case): Helllo → Helo.
std::string collapse_latin_repeats(std::string_view word);

// The English word stage for one Latin word: a known pack word (rank 96 or more) only ever changes its
// capitalisation to a bias term's; another word may become the right side of a built-in rule (by its
// collapsed form) or the first bias term within one edit of it. A replacement lowers `lexicon_budget`.
// `active_rules` is active_builtin_rules of the user rules.
std::string correct_latin_word(const Lexicon& lex, std::string_view word,
                               const std::vector<Rule>& active_rules, size_t& lexicon_budget);

// ---- replacements and vocabulary spans ------------------------------------------------------------------

// One replacement in a list of characters.
struct Replacement {
  size_t start = 0;      // in characters
  size_t length = 0;     // characters removed
  std::u32string chars;  // characters inserted

  friend bool operator==(const Replacement&, const Replacement&) = default;
};

// Applies replacements given in ascending, non-overlapping order of start. A replacement that starts past
// the end, or overlaps the one before it, is a caller's bug; such a replacement is left out rather than
// corrupting the list.
void apply_replacements(std::u32string& chars, const std::vector<Replacement>& replacements);

// Every occurrence of a term (ASCII case ignored; not joined to a neighbouring CJK ideograph or ASCII
// letter/digit of the same kind as the term's edge character) becomes one placeholder, U+F000 + the term's
// position in the list (U+FFFD beyond the last valid character). The first term in list order wins at a
// position; scanning goes on after the occurrence.
std::u32string collapse_vocab_spans(std::u32string_view chars, const std::vector<VocabularyTerm>& terms);

// ---- pinyin correction of Chinese runs ------------------------------------------------------------------

// One user term of the pinyin index.
struct UserTermEntry {
  std::string key;       // pinyin key, such as zhong'guo
  std::u32string chars;  // the term

  friend bool operator==(const UserTermEntry&, const UserTermEntry&) = default;
};

// The user terms of 2 to 6 CJK ideographs that have a pinyin key, by character count, in term-list order
// (a term listed twice is entered twice).
class UserTermIndex {
 public:
  UserTermIndex() = default;
  UserTermIndex(const Lexicon& lex, const std::vector<std::string>& terms);

  bool empty() const { return count_ == 0; }
  // The entries of one length, in term-list order (empty for a length without terms).
  const std::vector<UserTermEntry>& entries(size_t length) const;
  // The lengths that have entries, longest first.
  const std::vector<size_t>& lengths() const { return lengths_; }

  // Whether some entry of this length has exactly these characters.
  bool contains(std::u32string_view chars) const;
  // Position in entries(length) of the first entry with this key, or nothing.
  std::optional<size_t> first_with_key(size_t length, std::string_view key) const;
  // False when no entry of this length has a key that differs from `key` in at most one syllable; then no
  // fuzzy variant of the key (each changes one syllable) can find an entry, and computing them is skipped.
  bool near_some_key(size_t length, std::string_view key) const;
  // The terms as extra words of the word segmentation.
  const ExtraWords& extra_words() const { return extra_words_; }

 private:
  struct Bucket {
    std::vector<UserTermEntry> entries;
    StringMap<size_t> first_by_key;
    // Every entry key once per syllable, with that syllable replaced by "*".
    std::unordered_set<std::string, StringHash, std::equal_to<>> masked_keys;
  };
  std::map<size_t, Bucket> buckets_;
  ExtraWords extra_words_;
  std::vector<size_t> lengths_;
  size_t count_ = 0;
};

// Whether `chars`, read as the most likely sequence of pack words, are as likely as a frequent word (the
// frequency classes of the pieces, each counted from one per billion words, add up to at least
// FREQUENT_WORD_MIN_CLASS): 即是 read as 即 and 是 is. Such heard characters are right as written; no
// vocabulary term replaces them and they are no correction suspect. False for a pack without classes.
bool reads_as_frequent_words(const Lexicon& lex, std::u32string_view chars);

// The user-term stage on one run of CJK ideographs: windows whose pinyin equals (or, failing that, fuzzily
// equals) a user term's become that term, longest terms first; occurrences of terms are skipped, and a
// common word (of any length) is never replaced. A window touching a character flagged in `keep` (the
// numbers of the run, numerals::number_mask) is not tried. Each replacement lowers `budget`. The run keeps
// its length.
std::u32string correct_user_terms_run(const Lexicon& lex, std::u32string_view run, const UserTermIndex& index,
                                      size_t& budget, const std::vector<bool>& keep = {});

// The lexicon stage on one run: inside the stretches the word segmentation left uncovered, a window of 4, 3
// or 2 characters (not all common characters) becomes the first pack word of the same pinyin (rank 110 or
// more) or of a fuzzy variant of it (rank 150 or more) that shares a character with it. A window touching a
// character flagged in `keep` is not tried. Each replacement lowers `budget`. The run keeps its length.
std::u32string correct_lexicon_run(const Lexicon& lex, std::u32string_view run, const UserTermIndex& index,
                                   size_t& budget, const std::vector<bool>& keep = {});

}  // namespace lexicon
