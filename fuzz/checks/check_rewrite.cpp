// Fields: the text given to the model, the model's rewrite, vocabulary terms (one per line), level (one
// byte, 0–3), flags (bit 0: with the pack).
#include <algorithm>
#include <set>

#include "checks.hpp"
#include "fuzz_pack.hpp"
#include "fuzz_support.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/lexicon_provenance.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

void check_rewrite(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view raw = in.text();
  const std::string_view rewritten = in.text();
  const std::string_view term_text = in.text();
  const uint8_t level = in.byte() % 4;
  const uint8_t flags = in.byte();
  const lexicon::Lexicon* lex = (flags & 1) ? &fuzz_support::fuzz_pack() : nullptr;
  std::vector<lexicon::VocabularyTerm> terms;
  for (size_t at = 0; at < term_text.size();) {
    const size_t end = std::min(term_text.find('\n', at), term_text.size());
    if (end > at) terms.push_back({u::decode(term_text.substr(at, end - at))});
    at = end + 1;
  }
  const bool ok = fuzz_support::all_valid({raw, rewritten, term_text});
  const std::string ctx = show(raw) + " / " + show(rewritten) + " level " + std::to_string(level);

  // Reconciliation keeps or undoes each change: every character of its text comes from one side or the
  // other, an unchanged rewrite stays as it is, and too long a text is left alone.
  const auto [text, edits] = homophone::reconcile(lex, raw, rewritten, level, terms);
  if (ok) {
    FUZZ_EXPECT(fuzz_support::valid(text), ctx + " -> " + show(text));
    const std::u32string r = u::decode(raw);
    const std::u32string w = u::decode(rewritten);
    const std::set<char32_t> sides(r.begin(), r.end());
    const std::set<char32_t> more(w.begin(), w.end());
    for (const char32_t c : u::decode(text)) {
      FUZZ_EXPECT(sides.count(c) || more.count(c), ctx + " -> " + show(text) + " brings in " + u::encode(c));
    }
    FUZZ_EXPECT(u::char_count(text) <= r.size() + w.size(), ctx + " -> " + show(text));
    for (const auto& e : edits) FUZZ_EXPECT(fuzz_support::valid(e.from) && fuzz_support::valid(e.to), ctx);
    if (r.size() > homophone::MAX_CHARS || w.size() > homophone::MAX_CHARS)
      FUZZ_EXPECT(text == rewritten && edits.empty(), ctx);
  }
  if (raw == rewritten) FUZZ_EXPECT(text == rewritten && edits.empty(), ctx + " -> " + show(text));
  for (const auto& e : edits) FUZZ_EXPECT(e.kind != homophone::HomophoneEditKind::Repair, ctx);
  if (const auto line = homophone::log_line(edits))
    FUZZ_EXPECT(!edits.empty() && line->starts_with("Homophone: "), ctx);

  // The gate's verdict: an unchanged text passes; otherwise admission is the conjunction of its tests, and
  // the counts fit the texts.
  const polish::GateVerdict v = polish::explain(lex, level, raw, rewritten, terms);
  if (raw == rewritten) {
    FUZZ_EXPECT(v.admits, ctx);
  } else {
    FUZZ_EXPECT(
        v.admits == (v.provenance_len > 0 && v.length_ok && v.provenance_ok && v.answer_ok && v.order_ok),
        ctx);
    if (rewritten.empty()) FUZZ_EXPECT(!v.admits, ctx);
  }
  FUZZ_EXPECT(v.admits == polish::admits(lex, level, raw, rewritten, terms), ctx);
  FUZZ_EXPECT(v.provenance_len <= u::char_count(rewritten), ctx);
  FUZZ_EXPECT(v.moved <= u::char_count(rewritten), ctx);
  const auto mask = lexicon::provenance_mask(lex, raw, rewritten, terms, (flags & 2) != 0);
  FUZZ_EXPECT(mask.size() == u::char_count(rewritten), ctx);
  (void)polish::explain_joined_blocks(lex, level, raw, rewritten, terms);
}

}  // namespace fuzz_checks
