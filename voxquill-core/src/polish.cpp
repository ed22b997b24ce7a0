// The output gate on a model's rewrite of a transcript.

#include "voxquill/polish.hpp"

#include "voxquill/lexicon_provenance.hpp"
#include "voxquill/sanity.hpp"
#include "voxquill/unicode.hpp"

namespace polish {
namespace uni = vq::unicode;

namespace {

// The verdict, with the answer and length tests run only when `whole` is set (otherwise taken as passed).
GateVerdict judge(lexicon::ProvenanceRaw& prepared, uint8_t level, std::string_view output, bool whole) {
  const std::string_view raw = prepared.raw();
  if (raw == output) return GateVerdict{0, 0, 0, true, true, true, true, true};

  // The thresholds of levels 0, 1 and 2; any other level is judged as level 0, the gate without slack.
  const size_t at = level < SLACK.size() ? level : LEVEL_STRICT;
  const bool dictation = at == LEVEL_DICTATION;

  const bool answer =
      whole && sanity::looks_like_answer_with(raw, output, [&](std::string_view r, std::string_view o) {
        // Asked of the whole texts only; any other pair is measured on its own.
        if (r == raw) return prepared.overlap(o, false);
        return lexicon::overlap_impl(prepared.lexicon(), r, o, prepared.vocabulary(), false);
      });

  const uint64_t raw_chars = uni::char_count(raw);
  const uint64_t l = raw_chars <= 1 ? 1 : raw_chars;
  const uint64_t m = uni::char_count(output);
  const uint64_t s = SLACK[at];

  GateVerdict v;
  if (dictation) {
    v.sourced = prepared.overlap(output, true);
    v.provenance_len = lexicon::provenance_content_len(output);
  } else {
    v.sourced = prepared.overlap(output, false);
    v.provenance_len = m;
  }
  v.moved = prepared.ordered_sourced_moved(output);

  v.length_ok =
      !whole || (100 * m <= MAX_LENGTH_PCT[at] * l + 100 * s && 100 * m + 100 * s >= MIN_LENGTH_PCT[at] * l);
  const uint64_t bonus = dictation ? DICTATION_PROVENANCE_BONUS : 0;
  v.provenance_ok =
      v.provenance_len > 0 && 100 * (v.sourced + bonus) >= MIN_PROVENANCE_PCT[at] * v.provenance_len;
  v.order_ok = v.moved <= s;
  v.answer_ok = !answer;
  v.admits = v.provenance_len > 0 && v.order_ok && v.provenance_ok && v.answer_ok && v.length_ok;
  return v;
}

}  // namespace

GateVerdict explain(const lexicon::Lexicon* lex, uint8_t level, std::string_view raw, std::string_view output,
                    const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  lexicon::ProvenanceRaw prepared(lex, raw, vocabulary);
  return judge(prepared, level, output, true);
}

GateVerdict explain_overlap(const lexicon::Lexicon* lex, uint8_t level, std::string_view raw,
                            std::string_view output, const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  lexicon::ProvenanceRaw prepared(lex, raw, vocabulary);
  return judge(prepared, level, output, false);
}

GateVerdict explain(lexicon::ProvenanceRaw& prepared, uint8_t level, std::string_view output) {
  return judge(prepared, level, output, true);
}

GateVerdict explain_overlap(lexicon::ProvenanceRaw& prepared, uint8_t level, std::string_view output) {
  return judge(prepared, level, output, false);
}

GateVerdict explain(uint8_t level, std::string_view raw, std::string_view output,
                    const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  return explain(lexicon::current(), level, raw, output, vocabulary);
}

GateVerdict explain_joined_blocks(const lexicon::Lexicon* lex, uint8_t level, std::string_view raw,
                                  std::string_view output,
                                  const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  return explain(lex, level, raw, output, vocabulary);
}

GateVerdict explain_joined_blocks(uint8_t level, std::string_view raw, std::string_view output,
                                  const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  return explain(lexicon::current(), level, raw, output, vocabulary);
}

bool admits(const lexicon::Lexicon* lex, uint8_t level, std::string_view raw, std::string_view output,
            const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  return explain(lex, level, raw, output, vocabulary).admits;
}

bool admits(uint8_t level, std::string_view raw, std::string_view output,
            const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  return explain(lexicon::current(), level, raw, output, vocabulary).admits;
}

}  // namespace polish
