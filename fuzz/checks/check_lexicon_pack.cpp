// Fields: lex-zh lines, lex-en lines, bias-core text, manifest text, glossary, lexicon mode, a word to look
// up, a prompt. Lines are split at LF as the pack reader does (its CR removal included).
#include <algorithm>

#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (end < text.size() || !line.empty()) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

bool trimmed_non_empty(std::string_view s) { return !s.empty() && u::trim(s) == s; }

}  // namespace

void check_lexicon_pack(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view zh = in.text();
  const std::string_view en = in.text();
  const std::string_view bias = in.text();
  const std::string_view manifest = in.text();
  const std::string_view glossary = in.text();
  const std::string_view mode = in.text();
  const std::string_view word = in.text();
  const std::string_view prompt = in.text();
  const bool ok = fuzz_support::all_valid({zh, en, bias, glossary, word, prompt});

  lexicon::Lexicon lex;
  lexicon::add_zh_lines(lex, lines_of(zh));
  lexicon::add_en_lines(lex, lines_of(en));
  FUZZ_EXPECT(lex.max_word_chars >= 1 && lex.max_word_chars <= lexicon::MAX_WORD_CHARS_LIMIT, show(zh));
  lex.for_each_pinyin_bucket([&](std::string_view key, const lexicon::PinyinBucket& bucket) {
    FUZZ_EXPECT(!key.empty() && !bucket.empty(), show(zh));
    for (size_t i = 0; i < bucket.size(); ++i) {
      FUZZ_EXPECT(bucket[i].rank >= lexicon::PINYIN_INDEX_MIN_RANK, show(zh));
      FUZZ_EXPECT(u::char_count(bucket[i].word) >= 2, show(zh));
      if (i > 0) FUZZ_EXPECT(bucket[i - 1].rank >= bucket[i].rank, show(zh) + " bucket " + show(key));
    }
    FUZZ_EXPECT(lex.pinyin_bucket(key).size() == bucket.size(), show(zh) + " bucket " + show(key));
  });
  lex.for_each_char_readings([&](char32_t c, std::string_view readings) {
    FUZZ_EXPECT(!readings.empty() && lex.char_readings(c) == readings, show(zh));
  });
  lex.for_each_zh_word([&](std::string_view word, const lexicon::ZhEntry& entry) {
    FUZZ_EXPECT(lex.zh_word(word) == entry, show(zh) + " word " + show(word));
  });
  lex.for_each_en_word([&](std::string_view word, uint8_t rank) {
    FUZZ_EXPECT(lex.en_word(word) == rank, show(en) + " word " + show(word));
  });

  // bias-core: terms and rule sides trimmed and non-empty; invalid text counts as empty.
  const lexicon::BiasCore core = lexicon::parse_bias_core(bias);
  for (const auto& t : core.terms) FUZZ_EXPECT(trimmed_non_empty(t), show(bias) + " term " + show(t));
  for (const auto& [heard, written] : core.rules)
    FUZZ_EXPECT(trimmed_non_empty(heard) && trimmed_non_empty(written), show(bias));
  if (!fuzz_support::valid(bias)) FUZZ_EXPECT(core.terms.empty() && core.rules.empty(), show(bias));
  lex.bias_terms = core.terms;
  lex.builtin_rules = core.rules;

  if (const auto m = lexicon::parse_manifest(manifest)) {
    lex.disfluency_enabled = lexicon::manifest_enables_disfluency(*m);
    if (lex.disfluency_enabled)
      FUZZ_EXPECT(m->disfluency->version == 2 && m->disfluency->min_rank == 8, show(manifest));
  }

  // Lookups: a hit names its pack.
  const lexicon::Lexicon* const packs[] = {nullptr, &lex};
  for (const lexicon::Lexicon* pack : packs) {
    const lexicon::LexiconHit hit = lexicon::lookup(pack, word);
    if (!hit.found) {
      FUZZ_EXPECT(!hit.pack && hit.rank == 0 && hit.pos.empty(), show(word));
    } else {
      FUZZ_EXPECT(pack != nullptr && hit.pack && (*hit.pack == "zh" || *hit.pack == "en"), show(word));
    }
    const size_t n = static_cast<size_t>(word.size() % 7);
    FUZZ_EXPECT(lexicon::sample(pack, "zh", n).size() <= n && lexicon::sample(pack, "en", n).size() <= n,
                "sample");
    const lexicon::LexiconStatus st = lexicon::status(pack);
    if (pack)
      FUZZ_EXPECT(st.zh_entries == lex.zh_word_count() && st.en_entries == lex.en_word_count(), "status");

    // Vocabulary lists from the glossary.
    const lexicon::LexiconUserConfig config{std::string(glossary), std::string(mode)};
    const lexicon::UserEntries entries = lexicon::parse_user_entries(glossary);
    for (const auto& t : entries.terms)
      FUZZ_EXPECT(trimmed_non_empty(t), show(glossary) + " term " + show(t));
    for (const auto& [heard, written] : entries.rules)
      FUZZ_EXPECT(trimmed_non_empty(heard) && trimmed_non_empty(written), show(glossary));
    const std::string hot = lexicon::engine_hotwords(pack, config);
    const std::string vocab = lexicon::llm_vocab(pack, config);
    const std::string hint = lexicon::vocab_hint(pack, config, prompt);
    FUZZ_EXPECT(hint.starts_with(prompt), show(prompt));
    FUZZ_EXPECT(vocab.starts_with(hot), show(glossary) + " hot " + show(hot) + " vocab " + show(vocab));
    const std::vector<lexicon::VocabularyTerm> terms = lexicon::llm_vocab_terms(pack, config);
    for (const auto& t : terms) FUZZ_EXPECT(!t.chars.empty(), show(glossary));
    if (ok && (pack == nullptr || fuzz_support::valid(bias))) {
      FUZZ_EXPECT(fuzz_support::all_valid({hot, vocab, hint}), show(glossary) + " -> " + show(vocab));
      for (const auto& t : terms) FUZZ_EXPECT(fuzz_support::valid(t.text()), show(glossary));
    }
    (void)lexicon::contains_cjk(glossary);
  }
}

}  // namespace fuzz_checks
