// The output gate: every text a language model returns in place of a transcript must pass it before it may
// replace the transcript. A rewrite is admitted when its length stays within bounds of the transcript's
// length, when enough of it can be traced back to the transcript (see lexicon_provenance.hpp), when no more
// than a couple of its characters left their spoken order, and when it does not read as an answer to what
// was dictated instead of a rewrite of it. What to do with a rejected rewrite (fall back to the rule polish)
// is the caller's choice.
//
// Pure functions that never fail, safe from any thread. Each has an explicit-input form taking the lexicon
// pack (null = no pack) and a form that reads the published pack.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_provenance.hpp"

namespace polish {

// Gate levels.
inline constexpr uint8_t LEVEL_STRICT = 0;      // a gate without slack
inline constexpr uint8_t LEVEL_CORRECTION = 1;  // the correction-only rewrite of live-translation rows
inline constexpr uint8_t LEVEL_DICTATION = 2;   // dictation polish and organize

// Thresholds by level (index 0, 1, 2). A level above 2 is judged by the thresholds of level 0.
inline constexpr std::array<uint64_t, 3> MIN_LENGTH_PCT{33, 70, 55};
inline constexpr std::array<uint64_t, 3> MAX_LENGTH_PCT{200, 120, 150};
inline constexpr std::array<uint64_t, 3> MIN_PROVENANCE_PCT{70, 80, 78};
// Slack of the length test, in characters, and the number of moved characters allowed.
inline constexpr std::array<uint64_t, 3> SLACK{0, 2, 2};
// Sourced characters credited at the dictation level (where only content characters are counted).
inline constexpr uint64_t DICTATION_PROVENANCE_BONUS = 2;

// The gate's verdict on a rewrite. All counts and flags are computed even when an earlier flag fails.
struct GateVerdict {
  uint64_t sourced = 0;         // sourced output characters
  uint64_t provenance_len = 0;  // content characters of the output at level 2, all its characters otherwise
  uint64_t moved = 0;           // sourced content characters out of raw order
  bool admits = false;          // the rewrite is accepted
  bool length_ok = false;       // the output length is within bounds of the raw length
  bool provenance_ok = false;   // enough of the output is sourced
  bool answer_ok = false;       // the output does not read as an answer
  bool order_ok = false;        // no more moved characters than allowed

  friend bool operator==(const GateVerdict&, const GateVerdict&) = default;
};

// The verdict on `output` as a rewrite of `raw` at `level`, with the vocabulary also given to the model.
GateVerdict explain(const lexicon::Lexicon* lex, uint8_t level, std::string_view raw, std::string_view output,
                    const std::vector<lexicon::VocabularyTerm>& vocabulary);
GateVerdict explain(uint8_t level, std::string_view raw, std::string_view output,
                    const std::vector<lexicon::VocabularyTerm>& vocabulary);

// explain's verdict with only the overlap tests run (provenance and order), the answer and length tests
// taken as passed: for a reshaped text whose answer and length were judged on the reply it came from.
GateVerdict explain_overlap(const lexicon::Lexicon* lex, uint8_t level, std::string_view raw,
                            std::string_view output, const std::vector<lexicon::VocabularyTerm>& vocabulary);

// The same two verdicts against a raw text prepared once (its pack, text and vocabulary), for judging more
// than one output against it: each gives exactly what the form above gives.
GateVerdict explain(lexicon::ProvenanceRaw& prepared, uint8_t level, std::string_view output);
GateVerdict explain_overlap(lexicon::ProvenanceRaw& prepared, uint8_t level, std::string_view output);

// The verdict on a text joined from separately polished blocks; judged exactly as by explain.
GateVerdict explain_joined_blocks(const lexicon::Lexicon* lex, uint8_t level, std::string_view raw,
                                  std::string_view output,
                                  const std::vector<lexicon::VocabularyTerm>& vocabulary);
GateVerdict explain_joined_blocks(uint8_t level, std::string_view raw, std::string_view output,
                                  const std::vector<lexicon::VocabularyTerm>& vocabulary);

// The `admits` flag of explain's verdict.
bool admits(const lexicon::Lexicon* lex, uint8_t level, std::string_view raw, std::string_view output,
            const std::vector<lexicon::VocabularyTerm>& vocabulary);
bool admits(uint8_t level, std::string_view raw, std::string_view output,
            const std::vector<lexicon::VocabularyTerm>& vocabulary);

}  // namespace polish
