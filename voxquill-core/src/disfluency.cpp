#include "voxquill/disfluency.hpp"

#include <algorithm>

#include "voxquill/char_classes.hpp"
#include "voxquill/numerals.hpp"
#include "voxquill/unicode.hpp"

namespace disfluency {
namespace {

namespace uni = vq::unicode;
using lexicon::Lexicon;

bool is_han(char32_t c) { return lexicon::is_cjk(c); }

bool is_separator(char32_t c) { return c == U',' || c == U'.' || c == U'、' || c == U'。' || c == U'，'; }

bool all_han(std::u32string_view s) { return std::all_of(s.begin(), s.end(), is_han); }

// Word queries over characters.
std::optional<ZhHit> zh_hit_chars(const Lexicon* lex, std::u32string_view chars) {
  return zh_hit(lex, uni::encode(std::u32string(chars)));
}

bool is_zh_word_above(const Lexicon* lex, std::u32string_view chars, uint8_t min_rank) {
  const auto hit = zh_hit_chars(lex, chars);
  return hit && hit->rank >= min_rank;
}

bool is_known_word(const Lexicon* lex, std::u32string_view chars) {
  return is_zh_word_above(lex, chars, KNOWN_WORD_RANK);
}

// ---- stage 1 helpers ---------------------------------------------------------------------------------

// A filler kept because it belongs to a word: it starts one, ends one, or (嗯 only) stands before a short
// word that closes the phrase.
bool filler_in_word(const Lexicon* lex, std::u32string_view c, size_t i) {
  const size_t n = c.size();
  for (size_t len = 2; len <= 4 && i + len <= n; ++len) {
    const auto slice = c.substr(i, len);
    if (all_han(slice) && is_known_word(lex, slice)) return true;
  }
  if (i > 0 && is_han(c[i - 1]) && is_known_word(lex, c.substr(i - 1, 2))) return true;
  if (c[i] == U'嗯' && (i + 1 >= n || !is_filler(c[i + 1]))) {
    for (size_t len = 1; len <= 4 && i + 1 + len <= n; ++len) {
      const auto slice = c.substr(i + 1, len);
      if (!all_han(slice)) break;
      const size_t after = i + 1 + len;
      if (after < n && !is_token_boundary(c[after])) continue;
      if (is_known_word(lex, slice)) return true;
    }
  }
  return false;
}

// The context rule for a filler that belongs to no word: true to keep it.
bool keep_filler_by_context(std::u32string_view c, size_t i) {
  const bool has_prev = i > 0;
  const bool has_next = i + 1 < c.size();
  const char32_t prev = has_prev ? c[i - 1] : 0;
  const char32_t next = has_next ? c[i + 1] : 0;
  if (c[i] != U'嗯') {
    if (has_prev && is_filler(prev)) return false;
    if (has_prev && !is_token_boundary(prev)) return !has_next || is_token_boundary(next);
    return !(has_next && !uni::is_in_class(next, uni::CharClass::SENTENCE_END));
  }
  const bool next_open = !has_next || is_token_boundary(next);
  const bool prev_open = !has_prev || is_token_boundary(prev);
  if (next_open && prev_open) {
    // A lone 嗯 that opens the text is an answer ("嗯。"), not a hesitation.
    return std::all_of(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(i), is_token_boundary);
  }
  if (!has_prev) return false;
  const bool remove = is_filler(prev) || (has_next && is_filler(next)) ||
                      (has_next && is_han(prev) && is_han(next)) ||
                      (is_token_boundary(prev) && has_next && !is_token_boundary(next));
  return !remove;
}

// ---- stage 2 helpers ---------------------------------------------------------------------------------

// The rank a joined word must reach, or nothing when no join is possible.
std::optional<uint8_t> join_threshold(const std::optional<ZhHit>& hw, size_t w_len,
                                      const std::optional<ZhHit>& hf, size_t f_len) {
  constexpr uint8_t LOOSE = 96;
  constexpr uint8_t STRICT = 8;
  constexpr uint8_t COMMON = 149;  // a word ranked at most this is not too common to join
  const bool short_w = w_len == 1 && hw && hw->rank <= COMMON;
  const bool moderate_f = hf && hf->rank <= COMMON;
  bool loose;
  if (short_w) {
    loose = true;
  } else if (f_len == 1) {
    if (!hw) {
      if (moderate_f) return LOOSE;
      return std::nullopt;
    }
    loose = moderate_f;
  } else {
    if (!hw) return std::nullopt;
    loose = false;
  }
  if (loose) return LOOSE;
  // Otherwise only an adverb, preposition or conjunction split off by a separator joins, and readily.
  if (hw && (hw->pos == "d" || hw->pos == "p" || hw->pos == "c")) return STRICT;
  return std::nullopt;
}

// Whether the characters before the joined word allow removing the separator (q = the word's start).
bool join_allowed_before(const std::u32string& k, size_t q) {
  size_t b = 0;
  while (b < q && is_token_boundary(k[q - 1 - b])) ++b;
  if (b == q) return true;  // at the start, or only boundaries before it
  const size_t fi = q - b - 1;
  if (!is_filler(k[fi])) return true;
  return b > 0 && fi > 0 && !is_token_boundary(k[fi - 1]);
}

// ---- stage 5 ------------------------------------------------------------------------------------------

bool phrase_shape_ok(std::u32string_view p) {
  if (!is_han(p.front()) || !is_han(p.back())) return false;
  // Numerals said twice are a number (一九一九年), not a repeated phrase.
  if (std::all_of(p.begin(), p.end(), numerals::is_numeral_char)) return false;
  size_t han = 0;
  for (char32_t c : p) {
    if (is_han(c)) {
      ++han;
    } else if (uni::is_alphanumeric(c)) {
      return false;
    }
  }
  return han >= 2;
}

std::u32string phrase_pass(const Lexicon* lex, std::u32string_view c) {
  const size_t n = c.size();
  // The boundary test of every position once (two property look-ups each) rather than once per phrase
  // length tried.
  std::vector<bool> boundary(n);
  for (size_t i = 0; i < n; ++i) boundary[i] = is_token_boundary(c[i]);
  std::u32string out;
  out.reserve(n);
  size_t pos = 0;
  size_t prot = 0;
  const auto equal_at = [&](size_t a, size_t b, size_t len) {
    return b + len <= n && c.compare(a, len, c, b, len) == 0;
  };
  while (true) {
    // A stretch protected by a longer repeated word further on is copied as it is.
    const size_t to = std::max(pos, prot);
    out.append(c.substr(pos, to - pos));
    pos = to;
    if (pos >= n) break;

    bool advanced = false;
    for (size_t len = 12; len >= 2 && !advanced; --len) {
      if (pos + len > n) continue;
      // The cheap test first: almost no position repeats itself.
      const size_t sep = (pos + len < n && boundary[pos + len]) ? 1 : 0;
      if (!equal_at(pos, pos + len + sep, len)) continue;
      const auto p = c.substr(pos, len);
      if (!phrase_shape_ok(p)) continue;
      if (pos > 0 && sep == 1 && !boundary[pos - 1] && !is_known_word(lex, p)) continue;

      if (std::all_of(p.begin(), p.end(), is_laughter)) {
        out.push_back(c[pos]);
        ++pos;
        advanced = true;
        break;
      }
      if (sep == 0) {
        // The same length repeating again from one or more characters later, as a better-ranked word
        // than this phrase (是不是不是: 不是 twice, not 是不 twice), means this is no phrase said twice:
        // the text up to the end of that later repeat is kept as it is.
        const auto own = zh_hit_chars(lex, p);
        const uint32_t t = (own && own->rank >= KNOWN_WORD_RANK) ? own->rank : 7;
        bool shifted = false;
        for (size_t k = 0; k + 2 <= len; ++k) {
          if (pos + 1 + 2 * len + k > n) continue;
          const size_t a = pos + 1 + k;
          if (c.compare(a, len, c, a + len, len) != 0) continue;
          const auto hit = zh_hit_chars(lex, c.substr(a, len));
          if (!hit || hit->rank <= t) continue;
          prot = std::max(prot, pos + 2 * len + k + 1);
          shifted = true;
          break;
        }
        if (shifted) {
          out.push_back(c[pos]);
          ++pos;
          advanced = true;
          break;
        }
      }
      // Collapse every copy that follows, with at most one boundary before each.
      size_t e = pos + len;
      while (true) {
        const size_t s = (e < n && boundary[e]) ? 1 : 0;
        if (!equal_at(pos, e + s, len)) break;
        e += s + len;
      }
      out.append(p);
      pos = e;
      advanced = true;
    }
    if (!advanced) {
      out.push_back(c[pos]);
      ++pos;
    }
  }
  return out;
}

}  // namespace

bool is_filler(char32_t c) {
  switch (c) {
    case U'呀':
    case U'呃':
    case U'哦':
    case U'唉':
    case U'啊':
    case U'嗯':
    case U'噢':
    case U'额':
      return true;
    default:
      return false;
  }
}

bool is_laughter(char32_t c) { return c == U'呵' || c == U'哈' || c == U'嘻' || c == U'嘿'; }

bool is_token_boundary(char32_t c) { return uni::is_white_space(c) || !uni::is_alphanumeric(c); }

std::optional<ZhHit> zh_hit(const Lexicon* lex, std::string_view text) {
  // lexicon::lookup's Chinese half (the trimmed text among the Chinese words), without building its record or
  // trying the English words: this runs for every window of every run.
  if (lex == nullptr) return std::nullopt;
  const std::string_view trimmed = uni::trim(text);
  if (trimmed.empty()) return std::nullopt;
  const auto entry = lex->zh_word(trimmed);
  if (!entry) return std::nullopt;
  return ZhHit{entry->rank, std::string(entry->pos_tag())};
}

std::optional<ZhHit> zh_hit(std::string_view text) { return zh_hit(lexicon::current(), text); }

namespace {

// The words of segment_run(run) that start before character `limit`: each word depends only on the
// characters from its start on, so the leading words come out the same without segmenting the rest.
std::vector<Word> segment_prefix(const Lexicon* lex, std::u32string_view run, size_t limit) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < run.size() && i < limit) {
    size_t take = 1;
    for (size_t len = std::min<size_t>(5, run.size() - i); len >= 2; --len) {
      if (is_zh_word_above(lex, run.substr(i, len), 1)) {
        take = len;
        break;
      }
    }
    words.push_back({i, take});
    i += take;
  }
  return words;
}

}  // namespace

std::vector<Word> segment_run(const Lexicon* lex, std::u32string_view run) {
  return segment_prefix(lex, run, run.size());
}

std::vector<Word> segment_run(std::u32string_view run) { return segment_run(lexicon::current(), run); }

Stripped strip_fillers(const Lexicon* lex, std::u32string_view c) {
  Stripped out;
  out.chars.reserve(c.size());
  out.after_filler.reserve(c.size());
  bool removed_prev = false;
  bool mark = false;
  for (size_t i = 0; i < c.size(); ++i) {
    if (removed_prev && uni::is_in_class(c[i], uni::CharClass::AFTER_FILLER)) {
      removed_prev = false;
      continue;
    }
    const bool keep = !is_filler(c[i]) || filler_in_word(lex, c, i) || keep_filler_by_context(c, i);
    if (keep) {
      out.chars.push_back(c[i]);
      out.after_filler.push_back(mark);
      mark = mark && is_token_boundary(c[i]);
      removed_prev = false;
    } else {
      removed_prev = true;
      mark = true;
    }
  }
  return out;
}

std::u32string join_split_words(const Lexicon* lex, Stripped text) {
  std::u32string& k = text.chars;
  std::vector<bool>& marks = text.after_filler;
  int removals = 0;
  size_t p = 1;
  while (removals < 3 && p + 1 < k.size()) {
    if (!is_separator(k[p]) || !is_han(k[p - 1]) || !is_han(k[p + 1])) {
      ++p;
      continue;
    }
    size_t left_start = p - 1;
    while (left_start > 0 && is_han(k[left_start - 1])) --left_start;
    size_t right_end = p + 1;
    while (right_end < k.size() && is_han(k[right_end])) ++right_end;
    const std::u32string_view left = std::u32string_view(k).substr(left_start, p - left_start);
    const std::u32string_view right = std::u32string_view(k).substr(p + 1, right_end - p - 1);
    const auto left_words = segment_run(lex, left);
    // Only the words that cover the first four characters of the right side are looked at below.
    const auto right_words = segment_prefix(lex, right, 4);

    const Word last = left_words.back();
    const Word first = right_words.front();
    if (last.len > 2 || first.len > 3) {
      ++p;
      continue;
    }
    const auto w = left.substr(last.start, last.len);
    const auto f = right.substr(0, first.len);
    std::vector<size_t> prefixes;
    size_t total = 0;
    for (const Word& word : right_words) {
      total += word.len;
      if (total > 3) break;
      prefixes.push_back(total);
    }

    const auto threshold = join_threshold(zh_hit_chars(lex, w), w.size(), zh_hit_chars(lex, f), f.size());
    std::optional<size_t> best_len;
    uint8_t best_rank = 0;
    if (threshold) {
      for (size_t len : prefixes) {
        const auto prefix = right.substr(0, len);
        const size_t cand_len = w.size() + len;
        if (cand_len < 2 || cand_len > 4) continue;
        if (prefix.back() == w.back() || prefix == w) continue;
        // An enumeration comma between two single characters lists them (读、写, 增、删): it is no pause
        // that split a word.
        if (k[p] == U'、' && w.size() == 1 && len == 1) continue;
        std::u32string candidate(w);
        candidate.append(prefix);
        const auto hit = zh_hit_chars(lex, candidate);
        if (!hit || hit->rank < *threshold) continue;
        if (!best_len || len > *best_len || (len == *best_len && hit->rank > best_rank)) {
          best_len = len;
          best_rank = hit->rank;
        }
      }
    }
    if (!best_len) {
      ++p;
      continue;
    }
    const size_t q = p - w.size();
    if (marks[q] || !join_allowed_before(k, q)) {
      ++p;
      continue;
    }
    k.erase(p, 1);
    marks.erase(marks.begin() + static_cast<std::ptrdiff_t>(p));
    ++removals;
    p += *best_len;
  }
  return std::move(k);
}

std::u32string collapse_stutters(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t j = i + 1;
    while (j < text.size() && text[j] == text[i]) ++j;
    // A run of numeral characters is a number (一九九九年), never a stutter.
    if (j - i >= 3 && is_han(text[i]) && !is_laughter(text[i]) && !numerals::is_numeral_char(text[i])) {
      out.push_back(text[i]);
    } else {
      out.append(text.substr(i, j - i));
    }
    i = j;
  }
  return out;
}

std::u32string collapse_doubles(const Lexicon* lex, std::u32string_view text) {
  const size_t n = text.size();
  std::u32string out;
  out.reserve(n);
  for (size_t j = 0; j < n;) {
    size_t end = j + 1;
    while (end < n && text[end] == text[j]) ++end;
    if (end - j != 2 || !is_han(text[j]) || numerals::is_numeral_char(text[j])) {
      out.append(text.substr(j, end - j));
      j = end;
      continue;
    }
    if (j + 4 <= n && text[j + 2] == text[j + 3] && is_han(text[j + 2]) &&
        lexicon::lookup(lex, uni::encode(std::u32string(text.substr(j, 4)))).found) {
      out.append(text.substr(j, 4));
      j += 4;
      continue;
    }
    if (is_known_word(lex, text.substr(j, 2))) {
      out.append(text.substr(j, 2));
    } else {
      out.push_back(text[j]);
    }
    j = end;
  }
  return out;
}

std::u32string collapse_phrases(const Lexicon* lex, std::u32string_view text) {
  std::u32string current(text);
  for (int pass = 0; pass < 4; ++pass) {
    std::u32string next = phrase_pass(lex, current);
    if (next == current) break;
    current = std::move(next);
  }
  return current;
}

std::string clean_with_lookup(const Lexicon* lex, std::string_view text) {
  const std::u32string chars = uni::decode(text);
  std::u32string joined = join_split_words(lex, strip_fillers(lex, chars));
  const std::u32string no_stutters = collapse_stutters(joined);
  const std::u32string no_doubles = collapse_doubles(lex, no_stutters);
  return uni::encode(collapse_phrases(lex, no_doubles));
}

std::string clean_with_lookup(std::string_view text) { return clean_with_lookup(lexicon::current(), text); }

std::string clean(const Lexicon* lex, std::string_view text) {
  if (lex == nullptr || !lex->disfluency_enabled) return std::string(text);
  return clean_with_lookup(lex, text);
}

std::string clean(std::string_view text) { return clean(lexicon::current(), text); }

std::string collapse_repeats_loaded(std::string_view text) {
  return uni::encode(collapse_stutters(uni::decode(text)));
}

std::string collapse_repeats(std::string_view text) { return collapse_repeats_loaded(text); }

}  // namespace disfluency
