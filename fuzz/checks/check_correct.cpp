// Fields: text, glossary, flags (bit 0: with the pack; bits 1–2: lexicon mode all, zh, en, other).
#include "checks.hpp"
#include "fuzz_pack.hpp"
#include "fuzz_support.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

void check_correct(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view text = in.text();
  const std::string_view glossary = in.text();
  const uint8_t flags = in.byte();
  static constexpr const char* MODES[] = {"all", "zh", "en", "none"};
  const lexicon::Lexicon* lex = (flags & 1) ? &fuzz_support::fuzz_pack() : nullptr;
  const lexicon::LexiconUserConfig config{std::string(glossary), MODES[(flags >> 1) & 3]};
  const bool ok = fuzz_support::all_valid({text, glossary});

  // The correction of valid text is valid text.
  const std::string out = lexicon::correct_with_config(lex, text, config);
  const std::string ctx = show(text) + " glossary " + show(glossary) + " -> " + show(out);
  if (ok) FUZZ_EXPECT(fuzz_support::valid(out), ctx);
  // Malformed bytes pass through untouched (the recognizer's text is scrubbed to valid UTF-8 before it gets
  // here); a text without a change to make comes back byte for byte.
  if (text.empty()) FUZZ_EXPECT(out.empty(), ctx);

  const lexicon::UserEntries entries = lexicon::parse_user_entries(glossary);
  const std::string ruled = lexicon::apply_user_rules(text, entries.rules);
  if (ok) FUZZ_EXPECT(fuzz_support::valid(ruled), show(text) + " -> " + show(ruled));
  if (entries.rules.empty()) FUZZ_EXPECT(ruled == text, show(text));

  // The word helpers of the English stage.
  const std::string_view word = glossary.substr(0, std::min<size_t>(glossary.size(), 40));
  FUZZ_EXPECT(
      lexicon::within_edit1(word, text.substr(0, 40)) == lexicon::within_edit1(text.substr(0, 40), word),
      show(word) + " " + show(text.substr(0, 40)));
  FUZZ_EXPECT(lexicon::within_edit1(word, word), show(word));
  const std::string collapsed = lexicon::collapse_latin_repeats(word);
  FUZZ_EXPECT(collapsed.size() <= word.size(), show(word) + " -> " + show(collapsed));
  if (lex != nullptr) {
    size_t budget = lexicon::LEXICON_BUDGET;
    const auto rules = lexicon::active_builtin_rules(*lex, entries.rules);
    const std::string latin = lexicon::correct_latin_word(*lex, word, rules, budget);
    FUZZ_EXPECT(budget <= lexicon::LEXICON_BUDGET, show(word));
    if (fuzz_support::valid(word)) FUZZ_EXPECT(fuzz_support::valid(latin), show(word) + " -> " + show(latin));
  }
}

}  // namespace fuzz_checks
