// How much of a rewritten text (the output) can be traced back to the transcript it was made from (the raw
// text). An output character is *sourced* when it matches a raw character not yet consumed, when it sounds
// alike (pinyin-confusable) to a raw character not yet consumed, or when it lies inside an occurrence of a
// vocabulary term. *Content* is everything but whitespace, punctuation, symbols and the digits of a list
// number at the start of a line. *Moved* characters are sourced content characters that cannot be placed in
// raw order.
//
// Every position, length and count here counts characters (Unicode scalar values). Pure functions that never
// fail, safe from any thread. Each has an explicit-input form taking the pack (`const Lexicon*`, null = no
// pack: then nothing sounds alike) and a form that reads the published pack.
//
// Cost: the exact and vocabulary passes are linear in the text lengths (for the vocabulary, times the terms
// that start with a position's character × their length); the sound-alike pass looks only at raw characters
// that share a reading or a fuzzy variant of one with the output character. The moved measure builds a
// common-subsequence table of both texts and is refused (0) when either text has more than MOVED_MAX_CHARS
// characters. ProvenanceRaw prepares the raw text's side of all of this once for several outputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/lexicon.hpp"

namespace lexicon {

// Above this many characters in either text the moved measure is not computed (it returns 0).
inline constexpr size_t MOVED_MAX_CHARS = 2000;

// A content character: not White_Space, and neither a punctuation (P*) nor a symbol (S*) character. Letters,
// marks, numbers, non-whitespace controls, format and private-use characters and unassigned code points are
// content.
bool is_content_char(char32_t c);

// One flag per character: a content character that is not one of the 1 to 3 digits of a list number ("1.",
// "2)", "3）", "4、" at the start of a line, after leading whitespace, followed later on that line by
// content).
std::vector<bool> provenance_content_mask(std::u32string_view chars);

// The number of set flags of the content mask of the text's characters. 0 means the text holds nothing but
// whitespace, punctuation, symbols and list numbers.
uint64_t provenance_content_len(std::string_view text);

// True when `term` occurs in `s` at `start`: it fits, its characters equal those of s ignoring ASCII case,
// and on each side that is not a text edge the neighbour does not continue it (a CJK ideograph next to a
// term edge that is a CJK ideograph, or an ASCII letter or digit next to a term edge that is one). An empty
// term never occurs.
bool term_occurs_at(std::u32string_view term, std::u32string_view s, size_t start);

// The number of sourced output characters. With `content_only`, only content characters are tested (and
// counted); without it every output character is, spaces and punctuation included.
uint64_t overlap_impl(const Lexicon* lex, std::string_view raw, std::string_view output,
                      const std::vector<VocabularyTerm>& vocabulary, bool content_only);
uint64_t overlap_impl(std::string_view raw, std::string_view output,
                      const std::vector<VocabularyTerm>& vocabulary, bool content_only);

// One flag per output character: true when the character is sourced, or when it is not tested at all (not a
// content character, with `content_only`).
std::vector<bool> provenance_mask(const Lexicon* lex, std::string_view raw, std::string_view output,
                                  const std::vector<VocabularyTerm>& vocabulary, bool content_only);
std::vector<bool> provenance_mask(std::string_view raw, std::string_view output,
                                  const std::vector<VocabularyTerm>& vocabulary, bool content_only);

// Sourced content characters of the output that fall off the longest common subsequence of the two texts
// (characters the same when equal or pinyin-confusable), after every vocabulary occurrence in both texts is
// collapsed to one placeholder character. 0 when either text has more than MOVED_MAX_CHARS characters.
uint64_t ordered_sourced_moved(const Lexicon* lex, std::string_view raw, std::string_view output,
                               const std::vector<VocabularyTerm>& vocabulary);
uint64_t ordered_sourced_moved(std::string_view raw, std::string_view output,
                               const std::vector<VocabularyTerm>& vocabulary);

// The raw side of the measures above, prepared once for judging several outputs against the same raw text
// (a model's reply and then its reconciled form): the raw text's pools of characters and their sound-alike
// indexes, with every sound-alike answer already found (they depend on the raw text and the asked character
// only), and the last sourcing computed. Each member gives exactly what the free function of the same name
// gives for this raw text. Everything is built on first use; the object keeps its own copy of the
// vocabulary. One object is not to be shared between threads.
class ProvenanceRaw {
 public:
  ProvenanceRaw(const Lexicon* lex, std::string_view raw, const std::vector<VocabularyTerm>& vocabulary);
  ~ProvenanceRaw();
  ProvenanceRaw(const ProvenanceRaw&) = delete;
  ProvenanceRaw& operator=(const ProvenanceRaw&) = delete;

  const Lexicon* lexicon() const { return lex_; }
  std::string_view raw() const { return raw_; }
  const std::vector<VocabularyTerm>& vocabulary() const { return vocabulary_; }

  uint64_t overlap(std::string_view output, bool content_only);
  std::vector<bool> provenance_mask(std::string_view output, bool content_only);
  uint64_t ordered_sourced_moved(std::string_view output);

  struct Prepared;

 private:
  const Lexicon* lex_;
  std::string raw_;
  std::vector<VocabularyTerm> vocabulary_;
  std::unique_ptr<Prepared> prepared_;
};

}  // namespace lexicon
