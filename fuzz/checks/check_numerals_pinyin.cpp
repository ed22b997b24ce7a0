// Fields: text, pinyin key.
#include <algorithm>

#include "checks.hpp"
#include "fuzz_pack.hpp"
#include "fuzz_support.hpp"
#include "voxquill/numerals.hpp"
#include "voxquill/pinyin.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

void check_numerals_pinyin(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view text = in.text();
  const std::string_view key = in.text().substr(0, 60);
  const bool ok = fuzz_support::valid(text);
  const lexicon::Lexicon* lex = &fuzz_support::fuzz_pack();
  const std::u32string chars = u::decode(text);

  // Numerals.
  const std::string numbers = numerals::normalize_zh_numbers(text);
  if (ok) FUZZ_EXPECT(fuzz_support::valid(numbers), show(text) + " -> " + show(numbers));
  const auto is_word = [lex](std::string_view w) { return lex->has_zh_word(w); };
  const std::string numbers_with = numerals::normalize_zh_numbers_with(text, is_word);
  if (ok) FUZZ_EXPECT(fuzz_support::valid(numbers_with), show(text) + " -> " + show(numbers_with));
  const std::string hybrid = numerals::fix_digit_unit_hybrid(text);
  if (ok) FUZZ_EXPECT(fuzz_support::valid(hybrid), show(text) + " -> " + show(hybrid));
  const std::u32string head = chars.substr(0, 24);
  (void)numerals::parse_zh_int(head);
  (void)numerals::parse_mixed_int(head);
  if (const auto frac = numerals::parse_zh_frac(head)) FUZZ_EXPECT(fuzz_support::valid(*frac), show(text));
  for (size_t i = 0; i <= chars.size() && i < 64; ++i) {
    if (const auto len = numerals::unit_len_at(chars, i)) {
      FUZZ_EXPECT((*len == 1 || *len == 2) && i + *len <= chars.size(),
                  show(text) + " at " + std::to_string(i));
    }
  }

  // Pinyin keys and variants.
  const std::u32string window = chars.substr(0, 8);
  if (const auto k = lexicon::pinyin_key(lex, window); k && !window.empty()) {
    FUZZ_EXPECT(static_cast<size_t>(std::count(k->begin(), k->end(), '\'')) + 1 == window.size(),
                show(text) + " key " + show(*k));
  }
  const std::vector<std::string> variants = lexicon::fuzzy_variants(key);
  FUZZ_EXPECT(variants.size() <= lexicon::MAX_FUZZY_VARIANTS, show(key));
  for (const auto& v : variants) {
    FUZZ_EXPECT(v != key, show(key));
    FUZZ_EXPECT(std::count(v.begin(), v.end(), '\'') == std::count(key.begin(), key.end(), '\''),
                show(key) + " -> " + show(v));
  }
  const std::string_view syllable = key.substr(0, std::min(key.find('\''), key.size()));
  const std::vector<std::string> sv = lexicon::syllable_variants(syllable);
  FUZZ_EXPECT(std::is_sorted(sv.begin(), sv.end()) && std::adjacent_find(sv.begin(), sv.end()) == sv.end(),
              show(syllable));
  FUZZ_EXPECT(std::find(sv.begin(), sv.end(), syllable) == sv.end(), show(syllable));

  // Segmentation covers the characters in order; the pinyin relations are symmetric.
  const lexicon::Segmentation seg = lexicon::fmm(lex, chars, {});
  size_t at = 0;
  for (const auto& s : seg) {
    FUZZ_EXPECT(s.start == at && s.len >= 1, show(text));
    at += s.len;
  }
  FUZZ_EXPECT(at == chars.size(), show(text));
  if (chars.size() >= 2) {
    const char32_t a = chars[0];
    const char32_t b = chars[1];
    FUZZ_EXPECT(lexicon::same_pinyin(lex, a, b) == lexicon::same_pinyin(lex, b, a), show(text));
    FUZZ_EXPECT(lexicon::confusable_pinyin(lex, a, b) == lexicon::confusable_pinyin(lex, b, a), show(text));
  }
}

}  // namespace fuzz_checks
