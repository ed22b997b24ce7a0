#include "voxquill/pinyin.hpp"

#include <algorithm>

#include "voxquill/unicode.hpp"

namespace lexicon {
namespace {

// One fuzzy rule on initials: a syllable that begins with `from` (and not with `unless`, when given) and
// has at least `min_bytes` bytes becomes `to` followed by the rest.
struct InitialRule {
  std::string_view from;
  std::string_view to;
  std::string_view unless;
  size_t min_bytes;
};
constexpr InitialRule INITIAL_RULES[] = {
    {"zh", "z", "", 0},   {"z", "zh", "zh", 0}, {"ch", "c", "", 0}, {"c", "ch", "ch", 0}, {"sh", "s", "", 0},
    {"s", "sh", "sh", 0}, {"n", "l", "", 2},    {"l", "n", "", 2},  {"h", "f", "", 2},    {"f", "h", "", 2},
};

// The three final pairs: a syllable ending in the long form drops its last "g"; one ending in the short
// form gains a "g".
constexpr std::string_view FINAL_SHORT_FORMS[] = {"in", "en", "an"};

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t cut = text.find(sep, start);
    if (cut == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
}

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::vector<std::string_view> readings(const Lexicon* lex, char32_t c) {
  if (lex == nullptr) return {};
  const auto all = lex->char_readings(c);
  if (!all) return {};
  return split(*all, '/');
}

std::optional<std::string> pinyin_key(const Lexicon* lex, std::u32string_view chars) {
  std::string key;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (lex == nullptr) return std::nullopt;
    const auto readings = lex->char_readings(chars[i]);
    if (!readings) return std::nullopt;
    const std::string_view all = *readings;
    if (i > 0) key += '\'';
    key += all.substr(0, all.find('/'));
  }
  return key;
}

std::vector<std::string> syllable_variants(std::string_view s) {
  std::vector<std::string> out;
  for (const auto& rule : INITIAL_RULES) {
    if (!s.starts_with(rule.from) || s.size() < rule.min_bytes) continue;
    if (!rule.unless.empty() && s.starts_with(rule.unless)) continue;
    out.push_back(std::string(rule.to) + std::string(s.substr(rule.from.size())));
  }
  for (std::string_view short_form : FINAL_SHORT_FORMS) {
    const std::string long_form = std::string(short_form) + "g";
    if (s.ends_with(long_form)) out.emplace_back(s.substr(0, s.size() - 1));
    if (s.ends_with(short_form)) out.push_back(std::string(s) + "g");
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  std::erase(out, s);
  return out;
}

std::vector<std::string> fuzzy_variants(std::string_view key) {
  const std::vector<std::string_view> syllables = split(key, '\'');
  std::vector<std::string> out;
  for (size_t i = 0; i < syllables.size(); ++i) {
    for (const std::string& variant : syllable_variants(syllables[i])) {
      std::string built;
      built.reserve(key.size() + 2);
      for (size_t j = 0; j < syllables.size(); ++j) {
        if (j > 0) built += '\'';
        built += j == i ? std::string_view(variant) : syllables[j];
      }
      out.push_back(std::move(built));
      if (out.size() == MAX_FUZZY_VARIANTS) return out;
    }
  }
  return out;
}

bool same_pinyin(const Lexicon* lex, char32_t a, char32_t b) {
  if (a == b || lex == nullptr) return false;
  const auto ra = readings(lex, a);
  const auto rb = readings(lex, b);
  for (std::string_view x : ra) {
    if (std::find(rb.begin(), rb.end(), x) != rb.end()) return true;
  }
  return false;
}

bool confusable_pinyin(const Lexicon* lex, char32_t a, char32_t b) {
  if (same_pinyin(lex, a, b)) return true;
  const auto ra = readings(lex, a);
  const auto rb = readings(lex, b);
  for (std::string_view x : ra) {
    const auto vx = syllable_variants(x);
    for (std::string_view y : rb) {
      if (contains(vx, y) || contains(syllable_variants(y), x)) return true;
    }
  }
  return false;
}

std::optional<PinyinEntry> anchored_candidate(const PinyinBucket& bucket, uint8_t min_rank,
                                              std::u32string_view window) {
  for (const PinyinEntry entry : bucket) {
    if (entry.rank < min_rank) continue;
    const std::u32string word = vq::unicode::decode(entry.word);
    if (word.size() != window.size()) continue;
    const bool shares = std::any_of(word.begin(), word.end(),
                                    [&](char32_t c) { return window.find(c) != std::u32string_view::npos; });
    if (shares) return entry;
  }
  return std::nullopt;
}

Segmentation fmm(const Lexicon* lex, std::u32string_view chars, const ExtraWords& extra) {
  Segmentation out;
  out.reserve(chars.size());
  const size_t n = chars.size();
  const size_t max_len = lex == nullptr ? 1 : std::min(lex->max_word_chars, MAX_WORD_CHARS_LIMIT);
  size_t p = 0;
  while (p < n) {
    const size_t longest = std::min(n - p, max_len);
    size_t m = 1;
    for (size_t len = longest; len >= 2; --len) {
      const std::u32string_view window = chars.substr(p, len);
      const auto bucket = extra.find(len);
      const bool extra_word = bucket != extra.end() && std::find(bucket->second.begin(), bucket->second.end(),
                                                                 window) != bucket->second.end();
      if (extra_word || lex->has_zh_word(vq::unicode::encode(std::u32string(window)))) {
        m = len;
        break;
      }
    }
    out.push_back({p, m});
    p += m;
  }
  return out;
}

Segmentation fmm_words(const Lexicon* lex, std::u32string_view chars,
                       const std::vector<VocabularyTerm>& vocabulary) {
  if (lex == nullptr) return fmm(nullptr, chars, {});
  ExtraWords extra;
  for (const VocabularyTerm& term : vocabulary) {
    if (!term.chars.empty()) extra[term.chars.size()].push_back(term.chars);
  }
  return fmm(lex, chars, extra);
}

bool same_pinyin(char32_t a, char32_t b) { return same_pinyin(current(), a, b); }
bool confusable_pinyin(char32_t a, char32_t b) { return confusable_pinyin(current(), a, b); }
Segmentation fmm_words(std::u32string_view chars, const std::vector<VocabularyTerm>& vocabulary) {
  return fmm_words(current(), chars, vocabulary);
}

}  // namespace lexicon
