// Fields: the field text at paste time, the field text later, start and end of the inserted text (one byte
// each, scaled to the text), a glossary, a term.
#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/learn.hpp"
#include "voxquill/learn_ledger.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

void check_learn(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view before = in.text();
  const std::string_view after = in.text();
  const size_t start = in.byte() * (before.size() + 1) / 256;
  const size_t end = in.byte() * (before.size() + 1) / 256;
  const std::string_view glossary = in.text();
  const std::string_view term = in.text();
  const bool ok = fuzz_support::all_valid({before, after, glossary, term});

  // Tokens cover the text in order.
  std::string joined;
  size_t chars = 0;
  for (const learn::Token& t : learn::tokenize(before)) {
    FUZZ_EXPECT(!t.text.empty() && t.char_start == chars, show(before));
    joined += t.text;
    chars += u::char_count(t.text);
  }
  FUZZ_EXPECT(joined == before, show(before));
  (void)learn::units(before);
  const std::string_view trimmed = learn::trim_wrapper_end(before);
  FUZZ_EXPECT(before.starts_with(trimmed), show(before));
  const learn::BareWord bare = learn::bare_word(before);
  FUZZ_EXPECT(before.find(bare.bare) != std::string_view::npos, show(before));

  // The baseline accepts exactly the spans on character boundaries inside the text.
  const auto base = learn::Baseline::make(std::string(before), start, end);
  const bool good_span = start <= end && end <= before.size() && u::is_char_boundary(before, start) &&
                         u::is_char_boundary(before, end);
  FUZZ_EXPECT(base.has_value() == good_span,
              show(before) + " span " + std::to_string(start) + "," + std::to_string(end));
  if (base) {
    for (const learn::Replacement& r : base->replacements(after)) {
      const std::string ctx =
          show(before) + " -> " + show(after) + ": " + show(r.observed) + " => " + show(r.canonical);
      FUZZ_EXPECT(r.observed != r.canonical, ctx);
      if (ok) FUZZ_EXPECT(fuzz_support::valid(r.observed) && fuzz_support::valid(r.canonical), ctx);
    }
  }

  // Glossary edits: an added term ends the glossary, which stays within its limit.
  std::string g(glossary);
  const size_t limit_before = u::char_count(g);
  if (learn_ledger::append_term(g, term)) {
    FUZZ_EXPECT(g.ends_with(term), show(glossary) + " + " + show(term));
    FUZZ_EXPECT(u::char_count(g) <= learn_ledger::GLOSSARY_LIMIT, show(glossary) + " + " + show(term));
  } else {
    FUZZ_EXPECT(g == glossary, show(glossary) + " + " + show(term) + " " + std::to_string(limit_before));
  }
  if (const auto removed = learn_ledger::remove_term(glossary, term)) {
    if (ok) FUZZ_EXPECT(fuzz_support::valid(*removed), show(glossary) + " - " + show(term));
  }
  (void)learn_ledger::breaks_grammar(term);
}

}  // namespace fuzz_checks
