// Learned corrections and correction suspects.
//
// A learned correction is one of the user's own replacement rules: where the recognizer writes `observed`,
// the user means `canonical`. Manual rules come from the correction review (the user fixed a suspected
// misrecognition for one application or for all); automatic rules are name rules added by the learning from
// the user's edits. `apply_learned_corrections` replaces rule matches in a transcript: manual rules before
// automatic ones, rules for the target application before global ones, no choice between rules that
// disagree, at most four replacements per text. `detect_candidate_suspects` looks for at most two spans that
// may be misrecognitions of a known term (a vocabulary word or a learned canonical).
//
// Positions exchanged with the application are UTF-8 byte offsets that fall on character boundaries.
// Everything here is a pure function of its arguments and the set-once lexicon pack; safe from any thread.
// The `_with` forms take the lexicon-based tests as functions, so they need no pack at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "voxquill/lexicon.hpp"

namespace corrections {

// One rule as the text core applies it (the application builds the list from its stored file).
struct LearnedCorrection {
  std::string canonical;                 // the replacement text
  std::string observed;                  // the text as the recognizer writes it
  std::optional<std::string> bundle_id;  // the application the rule is limited to; none = everywhere
  uint32_t confirmed_count = 0;          // 0 = inactive
  bool automatic = false;                // a name rule learned from the user's edits

  friend bool operator==(const LearnedCorrection&, const LearnedCorrection&) = default;
};

// One rule matching the text at [start, end) (byte offsets).
struct Match {
  LearnedCorrection rule;
  size_t start = 0;
  size_t end = 0;

  friend bool operator==(const Match&, const Match&) = default;
};

// One suspect: the span [start, end) (byte offsets), written `observed` in the text, may be `candidate`.
struct CandidateSuggestion {
  std::string observed;
  std::string candidate;
  size_t start = 0;
  size_t end = 0;

  friend bool operator==(const CandidateSuggestion&, const CandidateSuggestion&) = default;
};

// The most replacements one text receives, and the most suspects one text yields.
inline constexpr size_t MAX_REPLACEMENTS = 4;
inline constexpr size_t MAX_SUSPECTS = 2;

// The characters that may stand between the characters of a name: space, comma, middle dot, full-width comma.
constexpr bool is_separator(char32_t c) { return c == U' ' || c == U',' || c == U'\u00B7' || c == U'\uFF0C'; }

// A Han character (the text core's CJK ideograph test).
constexpr bool is_han(char32_t c) { return lexicon::is_cjk(c); }

// An all-ASCII text with its capitals lower-cased; any other text unchanged.
std::string normalize(std::string_view s);

// The text without its separators (the form in which names are compared).
std::string name_core(std::string_view s);

// The known-word test of a text (true when the word should be left alone) and the same-character test of
// two characters, as the scan receives them.
using KnownWordTest = std::function<bool(std::string_view)>;
using SameCharTest = std::function<bool(char32_t, char32_t)>;
using SamePinyinTest = std::function<bool(char32_t, char32_t)>;

// The manual observed set: the normalized `observed` of every given rule that is not automatic.
using ObservedSet = std::unordered_set<std::string>;

// True when the rule's result would be another rule's input: its normalized canonical differs from its
// normalized observed text and is in the manual observed set.
bool canonical_starts_another_rule(const LearnedCorrection& rule, const ObservedSet& manual_observed);

// The first match when all matches agree on the normalized canonical; nothing for no match or a
// disagreement.
std::optional<Match> unique_canonical(std::span<const Match> matches);

// The scan that applies the rules, with the known-word test and the same-character test passed in.
// `bundle_id` is the application that receives the text (none when unknown); `rules` are in stored order.
std::string apply_with(std::string_view text, std::optional<std::string_view> bundle_id,
                       std::span<const LearnedCorrection> rules, const KnownWordTest& known_word,
                       const SameCharTest& same_char);

// The suspects of a text: spans that may be misrecognitions of one of the terms (the given vocabulary words
// and the canonicals of the rules), at most two, in text order. `same_pinyin` decides whether two different
// Han characters sound the same. A Han span for which `frequent_word` holds, or that cuts through a run of
// up to six Han characters for which it holds, is never a suspect (no such test when it is empty); nor is a
// Han span for which `likely_as_heard` holds (heard characters that read as frequent words).
std::vector<CandidateSuggestion> detect_candidate_suspects_with(std::string_view text,
                                                                std::span<const std::string> words,
                                                                std::span<const LearnedCorrection> rules,
                                                                const SamePinyinTest& same_pinyin,
                                                                const KnownWordTest& frequent_word = {},
                                                                const KnownWordTest& likely_as_heard = {});

// ---- with the lexicon pack ------------------------------------------------------------------------------

// The known-word test: true without a pack; otherwise true exactly when the pack knows the text (either
// language, as lexicon::lookup finds it).
bool is_known_word(const lexicon::Lexicon* lex, std::string_view text);
// The same-character test: equal, or of the same pinyin.
bool is_same_char(const lexicon::Lexicon* lex, char32_t a, char32_t b);

// Applies the rules with the pack's tests (without a pack automatic rules never match).
std::string apply_learned_corrections(const lexicon::Lexicon* lex, std::string_view text,
                                      std::optional<std::string_view> bundle_id,
                                      std::span<const LearnedCorrection> rules);
// The suspects with the pack's same-pinyin test (without a pack only Latin suspects are found); a frequent
// pack word (Lexicon::is_frequent_word) is never one.
std::vector<CandidateSuggestion> detect_candidate_suspects(const lexicon::Lexicon* lex, std::string_view text,
                                                           std::span<const std::string> words,
                                                           std::span<const LearnedCorrection> rules);

// Forms that read the published pack.
std::string apply_learned_corrections(std::string_view text, std::optional<std::string_view> bundle_id,
                                      std::span<const LearnedCorrection> rules);
std::vector<CandidateSuggestion> detect_candidate_suspects(std::string_view text,
                                                           std::span<const std::string> words,
                                                           std::span<const LearnedCorrection> rules);

}  // namespace corrections
