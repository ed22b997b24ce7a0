#include "polish/reply_gate/reply_gate.hpp"

#include <algorithm>
#include <array>

#include "polish/translate_text/text_checks.hpp"
#include "voxquill/ascii_text.hpp"
#include "voxquill/sanity.hpp"
#include "voxquill/unicode.hpp"

namespace reply_gate {
namespace {

namespace uni = vq::unicode;

bool is_word_byte(char c) { return uni::is_ascii_alnum(static_cast<unsigned char>(c)) || c == '_'; }

bool contains_word_ignoring_ascii_case(std::string_view text, std::string_view word) {
  const std::string hay = uni::ascii_lower(text);
  const std::string needle = uni::ascii_lower(word);
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) {
    const bool before_ok = at == 0 || !is_word_byte(hay[at - 1]);
    const size_t after = at + needle.size();
    const bool after_ok = after >= hay.size() || !is_word_byte(hay[after]);
    if (before_ok && after_ok) return true;
  }
  return false;
}

// The first screen of the reply as written that turns it down, given the gate's verdict on it. A refusal
// counts only when the transcript itself does not read as one (a user may dictate "I'm sorry, I cannot help
// with the move").
Screen screen_of(const polish::GateVerdict& as_written, std::string_view transcript, std::string_view reply) {
  if (!as_written.answer_ok) return Screen::Answer;
  if (!as_written.length_ok) return Screen::Length;
  if (!as_written.order_ok) return Screen::Order;
  if (!as_written.provenance_ok) return Screen::Provenance;
  if (opens_with_foreign_opener(reply, transcript)) return Screen::Opener;
  if (translate::looks_degenerate(reply)) return Screen::Repetition;
  if (sanity::looks_like_refusal(reply) && !sanity::looks_like_refusal(transcript)) return Screen::Refusal;
  return Screen::None;
}

}  // namespace

Judgement judge_reply(const lexicon::Lexicon* lex, uint8_t level, std::string_view transcript,
                      std::string_view reply, const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  Judgement out;
  // The transcript's side of the provenance measures is prepared once and serves the verdict on the reply,
  // the reconciliation (which reuses the reply's sourcing) and the verdict on the reconciled text.
  lexicon::ProvenanceRaw prepared(lex, transcript, vocabulary);
  const polish::GateVerdict as_written = polish::explain(prepared, level, reply);
  out.screen = screen_of(as_written, transcript, reply);
  if (out.screen != Screen::None) {
    out.verdict = as_written;
    out.text = std::string(reply);
    return out;
  }
  auto [text, edits] = homophone::reconcile(prepared, reply, level);
  // Answer and length were judged on what the model wrote; provenance and order judge the reconciled text
  // (the verdict on the reply itself when reconciliation changed nothing).
  polish::GateVerdict v = text == reply ? as_written : polish::explain_overlap(prepared, level, text);
  v.answer_ok = true;
  v.length_ok = true;
  if (text != transcript) v.admits = v.provenance_len > 0 && v.provenance_ok && v.order_ok;
  out.verdict = v;
  out.admitted = v.admits;
  out.text = std::move(text);
  if (out.admitted) out.edits = std::move(edits);
  return out;
}

Judgement judge_reply(uint8_t level, std::string_view transcript, std::string_view reply,
                      const std::vector<lexicon::VocabularyTerm>& vocabulary) {
  return judge_reply(lexicon::current(), level, transcript, reply, vocabulary);
}

bool opens_with_foreign_opener(std::string_view output, std::string_view input) {
  for (std::string_view opener : REPLY_OPENERS) {
    if (vq::is_ascii_text(opener)) {
      if (output.size() < opener.size() ||
          !uni::eq_ignore_ascii_case(output.substr(0, opener.size()), opener)) {
        continue;
      }
      if (!contains_word_ignoring_ascii_case(input, opener)) return true;
    } else {
      if (!output.starts_with(opener)) continue;
      if (input.find(opener) == std::string_view::npos) return true;
    }
  }
  return false;
}

}  // namespace reply_gate
