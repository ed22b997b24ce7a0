// Learning from the user's edits of a pasted dictation.
//
// Right after a paste the dictation flow takes a `Baseline` of the edited field: its tokens and where the
// inserted text lies. Once the user's edit has settled, `Baseline::replacements` compares the field's new
// text with it, token by token, and yields the word replacements that touch the inserted text (a corrected
// name, a fixed spelling) unless the user rewrote rather than corrected. `Replacement::worth_learning`
// decides whether a replacement goes into the glossary, `Replacement::worth_a_rule` whether it also becomes
// an automatic learned correction (a Chinese transliteration replaced by the name in Latin letters). The
// judgements that need the lexicon are passed in as predicates.
//
// Positions and lengths count characters (Unicode scalar values) unless they say bytes. Everything here is
// pure; a Baseline is immutable once made and may be used from any one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace learn {

// ---- character classes --------------------------------------------------------------------------------

// Not alphanumeric and not one of "+#@&.": spaces, punctuation, quotes, brackets and symbols.
bool is_wrapper(char32_t c);
// A character that joins its neighbours into one token: ASCII letters and digits, combining marks
// U+0300–U+036F, and other alphanumerics outside the scripts written without spaces (Thai, Lao, Myanmar,
// Hangul, Khmer, CJK and kana, full-width forms, the supplementary ideographic planes).
bool is_run_char(char32_t c);

// ---- tokens ---------------------------------------------------------------------------------------------

// A piece of a text: a view into the tokenized text, which must outlive the token.
struct Token {
  std::string_view text;
  size_t char_start = 0;  // character index of the first character

  friend bool operator==(const Token&, const Token&) = default;
};

// Every maximal run of run characters is one token; every other character is a token by itself. The tokens
// cover the text completely and in order.
std::vector<Token> tokenize(std::string_view text);

// The size of a text in content units: a run of digits counts its digits, any other run (a word) 2, a single
// letter or numeric character (an ideograph, a Hangul syllable) 1, anything else 0.
size_t units(std::string_view text);

// The text without trailing wrappers; combining marks stay with the alphanumeric character they follow.
std::string_view trim_wrapper_end(std::string_view text);

// The text without its leading and trailing wrappers and without trailing dots, except the last dot of an
// abbreviation ("U.S." stays, "etc." becomes "etc"). `leading` is the number of wrapper characters removed
// at the front.
struct BareWord {
  std::string_view bare;
  size_t leading = 0;

  friend bool operator==(const BareWord&, const BareWord&) = default;
};
BareWord bare_word(std::string_view text);

// ---- replacements
// -------------------------------------------------------------------------------------------

// One word correction: the user replaced `observed` (as recognised) by `canonical`. `in_span` is true when
// the observed word lies entirely inside the inserted text.
struct Replacement {
  std::string observed;
  std::string canonical;
  bool in_span = false;

  using WordJudge = std::function<bool(std::string_view)>;
  using Confusable = std::function<bool(char32_t, char32_t)>;
  using KnownName = std::function<bool(std::string_view)>;

  // Whether the replacement should enter the glossary. Without an ideograph on both sides it always should;
  // otherwise `judge` decides on the observed word, and on both words when they have the same length and are
  // equal or `confusable` character by character (a misheard word: both must be unknown).
  bool worth_learning(const WordJudge& judge, const Confusable& confusable) const;

  // Whether the replacement should also become a name rule: the observed word, inside the inserted text, is
  // three to eight ideographs (separators aside), the canonical is Latin text without ideographs, and the
  // name is not `known`.
  bool worth_a_rule(const KnownName& known) const;

  friend bool operator==(const Replacement&, const Replacement&) = default;
};

// The most edits a correction may have, the table size at which the comparison gives up, and the limits of
// one side of an edit.
inline constexpr size_t MAX_EDITS = 2;
inline constexpr uint64_t MAX_TABLE_CELLS = 1'000'000;
inline constexpr size_t MAX_SIDE_UNITS = 8;
inline constexpr size_t MAX_TOKEN_CHARS = 24;

// The field right after a paste.
class Baseline {
 public:
  // `start` and `end` are the byte offsets of the inserted text in `text`. Nothing when start > end, or
  // either lies beyond the text or inside a character.
  static std::optional<Baseline> make(std::string text, size_t start, size_t end);

  // The word replacements of a later field text near the inserted text, in text order, without duplicates;
  // empty when nothing qualifies or the user changed too much.
  std::vector<Replacement> replacements(std::string_view new_text) const;

  const std::string& text() const { return *text_; }
  const std::vector<Token>& tokens() const { return tokens_; }
  // The measures below are read only by the table tests of the baseline's span (pure values).
  size_t char_len() const { return char_len_; }
  size_t span_start() const { return span_start_; }
  size_t span_end() const { return span_end_; }
  size_t span_units() const { return span_units_; }

 private:
  Baseline() = default;

  // The tokens view this text; shared so that copies and moves keep them valid.
  std::shared_ptr<const std::string> text_;
  std::vector<Token> tokens_;
  size_t char_len_ = 0;
  size_t span_start_ = 0;
  size_t span_end_ = 0;
  size_t span_units_ = 0;
};

}  // namespace learn
