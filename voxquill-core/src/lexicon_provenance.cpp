// Provenance of a rewrite: which output characters come from the raw text (exactly, by sound, or through a
// vocabulary term), which count as content, and how many sourced characters left their raw order.

#include "voxquill/lexicon_provenance.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "voxquill/align.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/pinyin.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace uni = vq::unicode;

namespace {

bool is_word_char(char32_t c) { return uni::is_ascii_alnum(c); }

// The raw characters not yet consumed: each distinct character once, in order of first occurrence, with its
// remaining count.
struct RawPool {
  std::vector<char32_t> chars;
  std::vector<int32_t> counts;
  std::vector<int32_t> full;  // the counts before anything was consumed
  std::unordered_map<char32_t, uint32_t> ids;

  explicit RawPool(std::u32string_view raw) {
    for (char32_t c : raw) {
      auto [it, fresh] = ids.try_emplace(c, static_cast<uint32_t>(chars.size()));
      if (fresh) {
        chars.push_back(c);
        counts.push_back(0);
      }
      ++counts[it->second];
    }
    full = counts;
  }

  // Every count back to what the raw text holds, for the next output.
  void refill() { counts = full; }

  // Consumes one count of `c` when one is left.
  bool take(char32_t c) {
    auto it = ids.find(c);
    if (it == ids.end() || counts[it->second] <= 0) return false;
    --counts[it->second];
    return true;
  }
};

// Finds, for an output character, the pool characters that are pinyin-confusable with it, without testing
// every pool character: a confusable pair shares a reading, or a reading of one is a fuzzy variant of a
// reading of the other, so the pool is indexed by its readings and by their variants, and only the
// characters found there are tested (with confusable_pinyin, raw character first). Answers are remembered
// per output character.
class SoundIndex {
 public:
  SoundIndex(const Lexicon* lex, const std::vector<char32_t>& pool) : lex_(lex), pool_(pool) {
    if (lex_ == nullptr) return;
    for (uint32_t id = 0; id < pool_.size(); ++id) {
      for (std::string_view reading : readings(lex_, pool_[id])) {
        by_reading_[std::string(reading)].push_back(id);
        for (std::string& variant : syllable_variants(reading)) by_variant_[std::move(variant)].push_back(id);
      }
    }
  }

  // Pool positions, ascending, of the characters confusable with `c`.
  const std::vector<uint32_t>& confusable_with(char32_t c) {
    auto known = memo_.find(c);
    if (known != memo_.end()) return known->second;
    std::vector<uint32_t> found;
    if (lex_ != nullptr && !by_reading_.empty()) {
      std::vector<uint32_t> maybe;
      auto gather = [&maybe](const StringMap<std::vector<uint32_t>>& index, std::string_view key) {
        auto it = index.find(key);
        if (it != index.end()) maybe.insert(maybe.end(), it->second.begin(), it->second.end());
      };
      for (std::string_view reading : readings(lex_, c)) {
        gather(by_reading_, reading);
        gather(by_variant_, reading);
        for (const std::string& variant : syllable_variants(reading)) gather(by_reading_, variant);
      }
      std::sort(maybe.begin(), maybe.end());
      maybe.erase(std::unique(maybe.begin(), maybe.end()), maybe.end());
      for (uint32_t id : maybe) {
        if (confusable_pinyin(lex_, pool_[id], c)) found.push_back(id);
      }
    }
    return memo_.emplace(c, std::move(found)).first->second;
  }

 private:
  const Lexicon* lex_;
  const std::vector<char32_t>& pool_;
  StringMap<std::vector<uint32_t>> by_reading_;
  StringMap<std::vector<uint32_t>> by_variant_;
  std::unordered_map<char32_t, std::vector<uint32_t>> memo_;
};

// The exact pass and then the sound-alike pass over the output positions whose `tested` flag is set (all of
// them when `tested` is null). Sets `sourced` for each matched position and returns how many there were.
uint64_t match_characters(RawPool& pool, SoundIndex& sound, std::u32string_view out,
                          const std::vector<bool>* tested, std::vector<bool>& sourced) {
  uint64_t count = 0;
  std::vector<size_t> unmatched;
  for (size_t i = 0; i < out.size(); ++i) {
    if (tested != nullptr && !(*tested)[i]) continue;
    if (pool.take(out[i])) {
      sourced[i] = true;
      ++count;
    } else {
      unmatched.push_back(i);
    }
  }
  for (size_t i : unmatched) {
    for (uint32_t id : sound.confusable_with(out[i])) {
      if (pool.counts[id] > 0) {
        --pool.counts[id];
        sourced[i] = true;
        ++count;
        break;
      }
    }
  }
  return count;
}

// The three passes of the sourced count over decoded texts. `tested` holds the content mask with
// `content_only`, else every flag set.
struct Sourcing {
  std::vector<bool> tested;
  std::vector<bool> sourced;
  uint64_t count = 0;
};

// The raw side of the sourced count: the raw text's pool and its sound-alike index.
struct SourcingSide {
  SourcingSide(const Lexicon* lex, std::u32string_view raw, const std::vector<VocabularyTerm>& vocabulary)
      : pool(raw), sound(lex, pool.chars) {
    for (uint32_t t = 0; t < vocabulary.size(); ++t) {
      if (!vocabulary[t].chars.empty())
        terms_by_first[uni::ascii_lower(vocabulary[t].chars.front())].push_back(t);
    }
  }
  SourcingSide(const SourcingSide&) = delete;
  SourcingSide& operator=(const SourcingSide&) = delete;

  RawPool pool;
  SoundIndex sound;
  // The vocabulary's positions by the first character of the term, lower-cased.
  std::unordered_map<char32_t, std::vector<uint32_t>> terms_by_first;
};

Sourcing source(SourcingSide& side, std::u32string_view out, const std::vector<VocabularyTerm>& vocabulary,
                bool content_only) {
  Sourcing s;
  s.tested = content_only ? provenance_content_mask(out) : std::vector<bool>(out.size(), true);
  s.sourced.assign(out.size(), false);

  side.pool.refill();
  s.count = match_characters(side.pool, side.sound, out, &s.tested, s.sourced);

  // Every occurrence of every term credits its characters; an occurrence starts with the term's first
  // character (ASCII case ignored), so only the terms starting with a position's character are tried there.
  for (size_t start = 0; start < out.size(); ++start) {
    auto starting = side.terms_by_first.find(uni::ascii_lower(out[start]));
    if (starting == side.terms_by_first.end()) continue;
    for (uint32_t t : starting->second) {
      const std::u32string& term = vocabulary[t].chars;
      const size_t n = term.size();
      if (n > out.size() - start || !term_occurs_at(term, out, start)) continue;
      for (size_t k = start; k < start + n; ++k) {
        if (s.tested[k] && !s.sourced[k]) {
          s.sourced[k] = true;
          ++s.count;
        }
      }
    }
  }
  return s;
}

Sourcing source(const Lexicon* lex, std::u32string_view raw, std::u32string_view out,
                const std::vector<VocabularyTerm>& vocabulary, bool content_only) {
  SourcingSide side(lex, raw, vocabulary);
  return source(side, out, vocabulary, content_only);
}

// The characters of `chars` whose content-mask flag is set, in order.
std::u32string content_only_chars(std::u32string_view chars) {
  const std::vector<bool> mask = provenance_content_mask(chars);
  std::u32string out;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (mask[i]) out.push_back(chars[i]);
  }
  return out;
}

// The raw side of the moved measure: the raw text's content characters with every vocabulary occurrence
// collapsed, their pool and sound-alike index, and the text coded by pool position.
struct MovedSide {
  MovedSide(const Lexicon* lex, std::u32string content)
      : r(std::move(content)), pool(r), sound(lex, pool.chars) {
    r_coded.reserve(r.size());
    for (char32_t c : r) r_coded.push_back(static_cast<char32_t>(pool.ids.at(c)));
  }
  MovedSide(const MovedSide&) = delete;
  MovedSide& operator=(const MovedSide&) = delete;

  std::u32string r;
  RawPool pool;
  SoundIndex sound;
  std::u32string r_coded;
};

// The moved measure of the decoded output against the prepared raw side (both within MOVED_MAX_CHARS).
uint64_t moved_count(MovedSide& side, std::u32string_view o_chars,
                     const std::vector<VocabularyTerm>& vocabulary) {
  const std::u32string o = content_only_chars(collapse_vocab_spans(o_chars, vocabulary));

  side.pool.refill();
  std::vector<bool> sourced_flags(o.size(), false);
  const uint64_t sourced = match_characters(side.pool, side.sound, o, nullptr, sourced_flags);

  // The common-subsequence length under "equal or pinyin-confusable", on small ids: each side's characters
  // are replaced by their index among that side's distinct characters, and each column of the output is
  // marked for the raw ids the same as its character, found once per distinct output character from the
  // sound index, so the table makes no pinyin look-ups of its own.
  std::unordered_map<char32_t, uint32_t> o_ids;
  std::vector<uint32_t> o_coded;
  std::vector<std::vector<uint32_t>> same_ids;  // per distinct output character
  o_coded.reserve(o.size());
  for (char32_t c : o) {
    auto [it, fresh] = o_ids.try_emplace(c, static_cast<uint32_t>(same_ids.size()));
    if (fresh) {
      std::vector<uint32_t>& ids = same_ids.emplace_back();
      auto equal = side.pool.ids.find(c);
      if (equal != side.pool.ids.end()) ids.push_back(equal->second);
      const std::vector<uint32_t>& alike = side.sound.confusable_with(c);
      ids.insert(ids.end(), alike.begin(), alike.end());
    }
    o_coded.push_back(it->second);
  }

  const size_t words = (o.size() + 63) / 64;
  std::vector<uint64_t> masks(side.pool.chars.size() * words, 0);
  for (size_t j = 0; j < o_coded.size(); ++j) {
    for (uint32_t rid : same_ids[o_coded[j]]) masks[rid * words + j / 64] |= uint64_t{1} << (j % 64);
  }
  const uint64_t common = align::lcs_length_by_columns(side.r_coded, masks, o.size());
  return sourced >= common ? sourced - common : 0;
}

}  // namespace

bool is_content_char(char32_t c) {
  return !uni::is_white_space(c) && !uni::is_punctuation(c) && !uni::is_symbol(c);
}

std::vector<bool> provenance_content_mask(std::u32string_view s) {
  const size_t m = s.size();
  std::vector<bool> mask(m);
  for (size_t i = 0; i < m; ++i) mask[i] = is_content_char(s[i]);

  size_t line_start = 0;
  while (line_start < m) {
    size_t line_end = line_start;
    while (line_end < m && s[line_end] != U'\n') ++line_end;

    size_t i = line_start;
    while (i < line_end && uni::is_white_space(s[i])) ++i;
    size_t f = i;
    while (f < line_end && uni::is_numeric(s[f])) ++f;
    const size_t digits = f - i;
    if (digits >= 1 && digits <= 3 && f < line_end) {
      const char32_t marker = s[f];
      if (marker == U'.' || marker == U')' || marker == U'\uFF09' || marker == U'\u3001') {
        bool content_follows = false;
        for (size_t k = f + 1; k < line_end && !content_follows; ++k) content_follows = is_content_char(s[k]);
        if (content_follows) {
          for (size_t k = i; k < f; ++k) mask[k] = false;
        }
      }
    }
    line_start = line_end + 1;
  }
  return mask;
}

uint64_t provenance_content_len(std::string_view text) {
  const std::vector<bool> mask = provenance_content_mask(uni::decode(text));
  return static_cast<uint64_t>(std::count(mask.begin(), mask.end(), true));
}

bool term_occurs_at(std::u32string_view term, std::u32string_view s, size_t start) {
  const size_t n = term.size();
  if (n == 0 || start > s.size() || n > s.size() - start) return false;
  for (size_t k = 0; k < n; ++k) {
    if (uni::ascii_lower(term[k]) != uni::ascii_lower(s[start + k])) return false;
  }
  auto joins = [](char32_t edge, char32_t neighbour) {
    return (is_cjk(edge) && is_cjk(neighbour)) || (is_word_char(edge) && is_word_char(neighbour));
  };
  if (start > 0 && joins(term.front(), s[start - 1])) return false;
  if (start + n < s.size() && joins(term.back(), s[start + n])) return false;
  return true;
}

uint64_t overlap_impl(const Lexicon* lex, std::string_view raw, std::string_view output,
                      const std::vector<VocabularyTerm>& vocabulary, bool content_only) {
  return source(lex, uni::decode(raw), uni::decode(output), vocabulary, content_only).count;
}

uint64_t overlap_impl(std::string_view raw, std::string_view output,
                      const std::vector<VocabularyTerm>& vocabulary, bool content_only) {
  return overlap_impl(current(), raw, output, vocabulary, content_only);
}

std::vector<bool> provenance_mask(const Lexicon* lex, std::string_view raw, std::string_view output,
                                  const std::vector<VocabularyTerm>& vocabulary, bool content_only) {
  Sourcing s = source(lex, uni::decode(raw), uni::decode(output), vocabulary, content_only);
  for (size_t i = 0; i < s.sourced.size(); ++i) {
    if (!s.tested[i]) s.sourced[i] = true;
  }
  return std::move(s.sourced);
}

std::vector<bool> provenance_mask(std::string_view raw, std::string_view output,
                                  const std::vector<VocabularyTerm>& vocabulary, bool content_only) {
  return provenance_mask(current(), raw, output, vocabulary, content_only);
}

uint64_t ordered_sourced_moved(const Lexicon* lex, std::string_view raw, std::string_view output,
                               const std::vector<VocabularyTerm>& vocabulary) {
  const std::u32string r_chars = uni::decode(raw);
  const std::u32string o_chars = uni::decode(output);
  if (r_chars.size() > MOVED_MAX_CHARS || o_chars.size() > MOVED_MAX_CHARS) return 0;
  MovedSide side(lex, content_only_chars(collapse_vocab_spans(r_chars, vocabulary)));
  return moved_count(side, o_chars, vocabulary);
}

uint64_t ordered_sourced_moved(std::string_view raw, std::string_view output,
                               const std::vector<VocabularyTerm>& vocabulary) {
  return ordered_sourced_moved(current(), raw, output, vocabulary);
}

struct ProvenanceRaw::Prepared {
  std::u32string raw;
  std::unique_ptr<SourcingSide> sourcing;
  std::unique_ptr<MovedSide> moved;
  // The last sourcing computed, for the output and the content flag it was computed for.
  std::optional<Sourcing> last;
  std::string last_output;
  bool last_content_only = false;
};

ProvenanceRaw::ProvenanceRaw(const Lexicon* lex, std::string_view raw,
                             const std::vector<VocabularyTerm>& vocabulary)
    : lex_(lex), raw_(raw), vocabulary_(vocabulary) {}

ProvenanceRaw::~ProvenanceRaw() = default;

namespace {

ProvenanceRaw::Prepared& prepared_of(std::unique_ptr<ProvenanceRaw::Prepared>& p, std::string_view raw) {
  if (!p) {
    p = std::make_unique<ProvenanceRaw::Prepared>();
    p->raw = uni::decode(raw);
  }
  return *p;
}

const Sourcing& sourcing_of(ProvenanceRaw::Prepared& p, const Lexicon* lex, std::string_view output,
                            const std::vector<VocabularyTerm>& vocabulary, bool content_only) {
  if (p.last && p.last_content_only == content_only && p.last_output == output) return *p.last;
  if (!p.sourcing) p.sourcing = std::make_unique<SourcingSide>(lex, p.raw, vocabulary);
  p.last = source(*p.sourcing, uni::decode(output), vocabulary, content_only);
  p.last_output = std::string(output);
  p.last_content_only = content_only;
  return *p.last;
}

}  // namespace

uint64_t ProvenanceRaw::overlap(std::string_view output, bool content_only) {
  return sourcing_of(prepared_of(prepared_, raw_), lex_, output, vocabulary_, content_only).count;
}

std::vector<bool> ProvenanceRaw::provenance_mask(std::string_view output, bool content_only) {
  const Sourcing& s = sourcing_of(prepared_of(prepared_, raw_), lex_, output, vocabulary_, content_only);
  std::vector<bool> mask = s.sourced;
  for (size_t i = 0; i < mask.size(); ++i) {
    if (!s.tested[i]) mask[i] = true;
  }
  return mask;
}

uint64_t ProvenanceRaw::ordered_sourced_moved(std::string_view output) {
  Prepared& p = prepared_of(prepared_, raw_);
  const std::u32string o_chars = uni::decode(output);
  if (p.raw.size() > MOVED_MAX_CHARS || o_chars.size() > MOVED_MAX_CHARS) return 0;
  if (!p.moved)
    p.moved = std::make_unique<MovedSide>(lex_, content_only_chars(collapse_vocab_spans(p.raw, vocabulary_)));
  return moved_count(*p.moved, o_chars, vocabulary_);
}

}  // namespace lexicon
