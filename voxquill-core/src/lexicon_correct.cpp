#include "voxquill/lexicon_correct.hpp"

#include <algorithm>
#include <utility>

#include "voxquill/ascii_text.hpp"
#include "voxquill/lexicon_spacing.hpp"
#include "voxquill/numerals.hpp"
#include "voxquill/pinyin.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {

namespace u = vq::unicode;

namespace {

bool is_alpha_byte(unsigned char b) { return u::is_ascii_alpha(b); }
bool is_alnum_byte(unsigned char b) { return u::is_ascii_alnum(b); }
bool is_latin_word_byte(unsigned char b) { return u::is_ascii_alnum(b) || b == '\'' || b == '-'; }
unsigned char fold(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b + 32) : b;
}

// Every occurrence of `from` (non-empty) replaced by `to`, left to right, without overlap.
std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, copied)) {
    out.append(text.substr(copied, at - copied));
    out.append(to);
    copied = at + from.size();
  }
  out.append(text.substr(copied));
  return out;
}

// Whole-word, ASCII case-insensitive replacement of an all-ASCII `from` (non-empty).
std::string replace_ascii_words(std::string_view text, std::string_view from, std::string_view to) {
  const std::string lowered = u::ascii_lower(text);
  const std::string needle = u::ascii_lower(from);
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t search = 0;
  for (size_t at = lowered.find(needle, search); at != std::string::npos; at = lowered.find(needle, search)) {
    const size_t end = at + needle.size();
    const bool left_ok = at == 0 || !is_alnum_byte(static_cast<unsigned char>(text[at - 1]));
    const bool right_ok = end == text.size() || !is_alnum_byte(static_cast<unsigned char>(text[end]));
    if (left_ok && right_ok) {
      out.append(text.substr(copied, at - copied));
      out.append(to);
      copied = end;
    }
    // Occurrences never overlap: a refused one is skipped as a whole too.
    search = end;
  }
  out.append(text.substr(copied));
  return out;
}

// A Latin word: starts at an ASCII letter, runs over ASCII letters, digits, apostrophes and hyphens.
struct Span {
  size_t start;
  size_t end;
};

size_t latin_word_end(std::string_view text, size_t start) {
  size_t end = start + 1;
  while (end < text.size() && is_latin_word_byte(static_cast<unsigned char>(text[end]))) ++end;
  return end;
}

std::vector<Span> latin_words(std::string_view text) {
  std::vector<Span> words;
  size_t i = 0;
  while (i < text.size()) {
    if (is_alpha_byte(static_cast<unsigned char>(text[i]))) {
      const size_t end = latin_word_end(text, i);
      words.push_back({i, end});
      i = end;
    } else {
      ++i;
    }
  }
  return words;
}

// Non-empty and made only of Unicode White_Space.
bool is_whitespace_gap(std::string_view gap) {
  if (gap.empty()) return false;
  size_t pos = 0;
  while (pos < gap.size()) {
    const size_t at = pos;
    const char32_t c = u::decode_at(gap, pos);
    // A malformed byte decodes to U+FFFD, which is not whitespace.
    if (!u::is_white_space(c) || (c == 0xFFFD && pos - at == 1)) return false;
  }
  return true;
}

bool rule_word_matches(std::string_view text_word, std::string_view rule_word) {
  if (within_edit1(text_word, rule_word)) return true;
  return has_doubled_letter(text_word) && within_edit1(collapse_latin_repeats(text_word), rule_word);
}

bool is_common_char(const Lexicon& lex, char32_t c) {
  const auto entry = lex.zh_word(u::encode(c));
  return entry && entry->rank > COMMON_RANK_ABOVE;
}

bool is_common_word(const Lexicon& lex, std::u32string_view word) {
  const auto entry = lex.zh_word(u::encode(std::u32string(word)));
  return entry && entry->rank > COMMON_RANK_ABOVE;
}

bool is_frequent(const Lexicon& lex, std::u32string_view word) {
  return lex.is_frequent_word(u::encode(std::u32string(word)));
}

// Whether a frequent word of the run, of up to max_word_chars characters, covers character `at`.
bool frequent_word_covers(const Lexicon& lex, std::u32string_view run, size_t at) {
  const size_t longest = std::max<size_t>(2, lex.max_word_chars);
  const size_t first = at + 1 >= longest ? at + 1 - longest : 0;
  for (size_t s = first; s <= at; ++s) {
    for (size_t t = std::max(at + 1, s + 2); t <= run.size() && t - s <= longest; ++t) {
      if (is_frequent(lex, run.substr(s, t - s))) return true;
    }
  }
  return false;
}

// Whether a word of the run that is at least fairly common (frequency class 25 or more, or rank above 149)
// crosses an edge of the window [start, start + n): it holds characters on both sides of the edge. A window
// that cuts through such a word is no misheard name (器中 of 编辑器中 is no 齐众).
bool word_crosses(const Lexicon& lex, std::u32string_view run, size_t start, size_t n) {
  const size_t longest = std::max<size_t>(2, lex.max_word_chars);
  for (const size_t edge : {start, start + n}) {
    if (edge == 0 || edge >= run.size()) continue;
    const size_t first = edge >= longest - 1 ? edge - (longest - 1) : 0;
    for (size_t s = first; s < edge; ++s) {
      for (size_t t = edge + 1; t <= run.size() && t - s <= longest; ++t) {
        const auto entry = lex.zh_word(u::encode(std::u32string(run.substr(s, t - s))));
        if (entry && (entry->rank > FREQUENT_WORD_RANK_ABOVE || entry->frequency >= CROSSING_WORD_MIN_CLASS))
          return true;
      }
    }
  }
  return false;
}

// The log-probability of the most likely reading of `chars` as a sequence of pack words, in tenths of a
// decimal order of magnitude above one per billion words (the frequency-class unit): a word of class c adds
// c - 90. A character without a class counts as class 0. Nothing when the pack gives no classes.
std::optional<int> best_segmentation_score(const Lexicon& lex, std::u32string_view chars) {
  constexpr int PER_BILLION = 90;
  std::vector<std::optional<int>> best(chars.size() + 1);
  best[0] = 0;
  bool classes = false;
  for (size_t i = 0; i < chars.size(); ++i) {
    if (!best[i]) continue;
    for (size_t j = i + 1; j <= chars.size(); ++j) {
      const auto entry = lex.zh_word(u::encode(std::u32string(chars.substr(i, j - i))));
      if (j > i + 1 && !entry) continue;
      const int cls = entry ? entry->frequency : 0;
      classes = classes || cls != 0;
      const int score = *best[i] + cls - PER_BILLION;
      if (!best[j] || score > *best[j]) best[j] = score;
    }
  }
  if (!classes) return std::nullopt;
  return best[chars.size()];
}

// Whether the pack tags the character, as a word of its own, as a function word: a conjunction, adverb,
// preposition, pronoun, numeral, auxiliary or particle.
bool is_function_char(const Lexicon& lex, char32_t c) {
  const auto entry = lex.zh_word(u::encode(c));
  if (!entry) return false;
  const std::string_view tag = entry->pos_tag();
  if (tag.empty()) return false;
  return tag == "c" || tag == "d" || tag == "p" || tag == "r" || tag == "m" || tag == "y" || tag == "e" ||
         tag[0] == 'u';
}

// Whether the lexicon stage may write `word` over the heard `window` of the run at `x`: no changed
// character lies in a frequent word of the run, no function word's character is written over a character
// that is none (function words are the small closed class a recognizer always knows, and their frequency
// comes from the grammar, not from what was said: 胆是 is no misheard 但是, 纸能 no misheard 只能), and,
// when the pack gives frequency classes, the word is clearly more likely than the heard characters read as
// pack words: by `margin` classes per changed character.
bool lexicon_replacement_allowed(const Lexicon& lex, std::u32string_view run, size_t x,
                                 std::u32string_view window, std::u32string_view word, int margin) {
  int changed = 0;
  for (size_t k = 0; k < window.size(); ++k) {
    if (window[k] == word[k]) continue;
    ++changed;
    if (frequent_word_covers(lex, run, x + k)) return false;
    if (is_function_char(lex, word[k]) && !is_function_char(lex, window[k])) return false;
  }
  const auto heard = best_segmentation_score(lex, window);
  if (!heard) return true;
  const auto entry = lex.zh_word(u::encode(std::u32string(word)));
  if (!entry || entry->frequency == 0) return true;
  const int replaced = int{entry->frequency} - 90;
  return replaced - *heard >= margin * changed;
}

}  // namespace

bool reads_as_frequent_words(const Lexicon& lex, std::u32string_view chars) {
  const auto heard = best_segmentation_score(lex, chars);
  return heard && *heard >= int{FREQUENT_WORD_MIN_CLASS} - 90;
}

// ---- rule stages --------------------------------------------------------------------------------------

std::string apply_user_rules(std::string_view text, const std::vector<Rule>& rules) {
  std::string current(text);
  for (const auto& [from, to] : rules) {
    if (from.empty()) continue;
    current =
        vq::is_ascii_text(from) ? replace_ascii_words(current, from, to) : replace_every(current, from, to);
  }
  return current;
}

std::vector<Rule> active_builtin_rules(const Lexicon& lex, const std::vector<Rule>& user_rules) {
  std::vector<Rule> active;
  for (const auto& rule : lex.builtin_rules) {
    const bool overridden = std::any_of(user_rules.begin(), user_rules.end(), [&](const Rule& user) {
      return u::eq_ignore_ascii_case(user.first, rule.first);
    });
    if (!overridden) active.push_back(rule);
  }
  return active;
}

std::string apply_builtin_rule(std::string_view text, const Rule& rule) {
  const auto& [from, to] = rule;
  if (from.empty()) return std::string(text);
  if (!vq::is_ascii_text(from)) return replace_every(text, from, to);

  const std::vector<std::string_view> rule_words = u::split_whitespace(from);
  if (rule_words.empty()) return std::string(text);
  const size_t k = rule_words.size();
  const std::vector<Span> words = latin_words(text);

  std::string out;
  size_t copied = 0;
  size_t i = 0;
  while (i + k <= words.size()) {
    bool match = true;
    for (size_t j = 0; j < k && match; ++j) {
      const Span w = words[i + j];
      if (j > 0 && !is_whitespace_gap(text.substr(words[i + j - 1].end, w.start - words[i + j - 1].end))) {
        match = false;
      } else if (!rule_word_matches(text.substr(w.start, w.end - w.start), rule_words[j])) {
        match = false;
      }
    }
    if (!match) {
      ++i;
      continue;
    }
    out.append(text.substr(copied, words[i].start - copied));
    out.append(to);
    copied = words[i + k - 1].end;
    i += k;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// ---- Latin words ----------------------------------------------------------------------------------------

bool within_edit1(std::string_view a, std::string_view b) {
  const std::string_view& longer = a.size() >= b.size() ? a : b;
  const std::string_view& shorter = a.size() >= b.size() ? b : a;
  const size_t diff = longer.size() - shorter.size();
  if (diff >= 2) return false;
  const auto at = [](std::string_view s, size_t i) { return fold(static_cast<unsigned char>(s[i])); };
  if (diff == 0) {
    size_t mismatches = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      if (at(a, i) != at(b, i) && ++mismatches > 1) return false;
    }
    return true;
  }
  size_t i = 0, j = 0;
  bool mismatched = false;
  while (i < longer.size() && j < shorter.size()) {
    if (at(longer, i) == at(shorter, j)) {
      ++i;
      ++j;
    } else {
      if (mismatched) return false;
      mismatched = true;
      ++i;
    }
  }
  return true;
}

bool has_doubled_letter(std::string_view word) {
  for (size_t i = 1; i < word.size(); ++i) {
    const unsigned char a = fold(static_cast<unsigned char>(word[i - 1]));
    const unsigned char b = fold(static_cast<unsigned char>(word[i]));
    if (a == b && u::is_ascii_lower(a)) return true;
  }
  return false;
}

std::string collapse_latin_repeats(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  for (size_t i = 0; i < word.size(); ++i) {
    const auto b = static_cast<unsigned char>(word[i]);
    if (i > 0) {
      const auto prev = static_cast<unsigned char>(word[i - 1]);
      if (is_alpha_byte(b) && is_alpha_byte(prev) && fold(b) == fold(prev)) continue;
    }
    out.push_back(word[i]);
  }
  return out;
}

std::string correct_latin_word(const Lexicon& lex, std::string_view word,
                               const std::vector<Rule>& active_rules, size_t& lexicon_budget) {
  if (lexicon_budget == 0) return std::string(word);
  const auto known = [&](std::string_view w) {
    const auto rank = lex.en_word(u::ascii_lower(w));
    return rank && *rank >= KNOWN_EN_RANK;
  };

  // A known word only ever gets a bias term's capitalisation.
  if (known(word)) {
    for (const auto& term : lex.bias_terms) {
      if (term != word && u::eq_ignore_ascii_case(term, word)) {
        --lexicon_budget;
        return term;
      }
    }
    return std::string(word);
  }

  std::string candidate(word);
  if (has_doubled_letter(word)) {
    std::string collapsed = collapse_latin_repeats(word);
    for (const auto& [from, to] : active_rules) {
      if (u::eq_ignore_ascii_case(from, collapsed)) {
        --lexicon_budget;
        return to;
      }
    }
    // Collapsing the repeats made another real word: the word was meant as written.
    if (known(collapsed)) return std::string(word);
    candidate = std::move(collapsed);
  }

  for (const auto& term : lex.bias_terms) {
    if (term.find(' ') != std::string::npos) continue;
    if (within_edit1(term, candidate)) {
      // A term equal to the candidate also counts and spends the budget.
      --lexicon_budget;
      return term;
    }
  }
  return std::string(word);
}

// ---- replacements and vocabulary spans ------------------------------------------------------------------

void apply_replacements(std::u32string& chars, const std::vector<Replacement>& replacements) {
  if (replacements.empty()) return;
  // One pass from the front gives the same result as working from the back over an ordered,
  // non-overlapping list, in time linear in the text.
  std::u32string out;
  out.reserve(chars.size());
  size_t copied = 0;
  for (const auto& r : replacements) {
    if (r.start < copied || r.start > chars.size()) continue;
    const size_t end = std::min(chars.size(), r.start + r.length);
    out.append(chars, copied, r.start - copied);
    out.append(r.chars);
    copied = end;
  }
  out.append(chars, copied, std::u32string::npos);
  chars = std::move(out);
}

std::u32string collapse_vocab_spans(std::u32string_view chars, const std::vector<VocabularyTerm>& terms) {
  const auto clash = [](char32_t a, char32_t b) {
    return (is_cjk(a) && is_cjk(b)) || (u::is_ascii_alnum(a) && u::is_ascii_alnum(b));
  };
  const auto matches_at = [&](const std::u32string& term, size_t i) {
    if (term.empty() || term.size() > chars.size() - i) return false;
    for (size_t k = 0; k < term.size(); ++k) {
      if (u::ascii_lower(term[k]) != u::ascii_lower(chars[i + k])) return false;
    }
    if (i > 0 && clash(term.front(), chars[i - 1])) return false;
    const size_t end = i + term.size();
    if (end < chars.size() && clash(term.back(), chars[end])) return false;
    return true;
  };

  // Only terms that start with a position's character (ASCII case ignored) can occur there: the terms by
  // their lower-cased first character, in list order within one character.
  std::vector<std::pair<char32_t, size_t>> by_first;
  for (size_t n = 0; n < terms.size(); ++n) {
    if (!terms[n].chars.empty()) by_first.emplace_back(u::ascii_lower(terms[n].chars.front()), n);
  }
  std::sort(by_first.begin(), by_first.end());

  std::u32string out;
  out.reserve(chars.size());
  size_t i = 0;
  while (i < chars.size()) {
    bool matched = false;
    const char32_t first = u::ascii_lower(chars[i]);
    auto from = std::lower_bound(by_first.begin(), by_first.end(), std::pair<char32_t, size_t>{first, 0});
    for (auto it = from; it != by_first.end() && it->first == first; ++it) {
      const size_t n = it->second;
      if (!matches_at(terms[n].chars, i)) continue;
      const uint64_t code = 0xF000ull + n;
      const bool valid = code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
      out.push_back(valid ? static_cast<char32_t>(code) : U'\uFFFD');
      i += terms[n].chars.size();
      matched = true;
      break;
    }
    if (!matched) out.push_back(chars[i++]);
  }
  return out;
}

// ---- pinyin correction of Chinese runs ------------------------------------------------------------------

UserTermIndex::UserTermIndex(const Lexicon& lex, const std::vector<std::string>& terms) {
  for (const auto& term : terms) {
    std::u32string chars = u::decode(term);
    if (chars.size() < USER_TERM_MIN_CHARS || chars.size() > USER_TERM_MAX_CHARS) continue;
    if (!std::all_of(chars.begin(), chars.end(), [](char32_t c) { return is_cjk(c); })) continue;
    std::optional<std::string> key = pinyin_key(&lex, chars);
    if (!key) continue;
    Bucket& bucket = buckets_[chars.size()];
    bucket.first_by_key.try_emplace(*key, bucket.entries.size());
    for (size_t at = 0; at <= key->size();) {
      const size_t end = std::min(key->find('\'', at), key->size());
      bucket.masked_keys.insert(key->substr(0, at) + "*" + key->substr(end));
      at = end + 1;
    }
    extra_words_[chars.size()].push_back(chars);
    bucket.entries.push_back({std::move(*key), std::move(chars)});
    ++count_;
  }
  for (auto it = buckets_.rbegin(); it != buckets_.rend(); ++it) lengths_.push_back(it->first);
}

const std::vector<UserTermEntry>& UserTermIndex::entries(size_t length) const {
  static const std::vector<UserTermEntry> none;
  const auto it = buckets_.find(length);
  return it == buckets_.end() ? none : it->second.entries;
}

bool UserTermIndex::contains(std::u32string_view chars) const {
  const auto it = buckets_.find(chars.size());
  if (it == buckets_.end()) return false;
  return std::any_of(it->second.entries.begin(), it->second.entries.end(),
                     [&](const UserTermEntry& e) { return e.chars == chars; });
}

std::optional<size_t> UserTermIndex::first_with_key(size_t length, std::string_view key) const {
  const auto it = buckets_.find(length);
  if (it == buckets_.end()) return std::nullopt;
  const auto found = it->second.first_by_key.find(key);
  if (found == it->second.first_by_key.end()) return std::nullopt;
  return found->second;
}

bool UserTermIndex::near_some_key(size_t length, std::string_view key) const {
  const auto it = buckets_.find(length);
  if (it == buckets_.end()) return false;
  std::string masked;
  for (size_t at = 0; at <= key.size();) {
    const size_t end = std::min(key.find('\'', at), key.size());
    masked.assign(key.substr(0, at));
    masked += '*';
    masked += key.substr(end);
    if (it->second.masked_keys.contains(std::string_view(masked))) return true;
    at = end + 1;
  }
  return false;
}

namespace {

// Whether any character of [from, from + n) is flagged in `keep` (a missing flag counts as unset).
bool touches_kept(const std::vector<bool>& keep, size_t from, size_t n) {
  for (size_t k = from; k < from + n && k < keep.size(); ++k) {
    if (keep[k]) return true;
  }
  return false;
}

}  // namespace

std::u32string correct_user_terms_run(const Lexicon& lex, std::u32string_view run, const UserTermIndex& index,
                                      size_t& budget, const std::vector<bool>& keep) {
  std::u32string result(run);
  if (run.empty() || index.empty() || budget == 0) return result;

  std::vector<Replacement> replacements;
  size_t p = 0;
  while (p < run.size() && budget > 0) {
    bool moved = false;
    for (const size_t n : index.lengths()) {
      if (p + n > run.size()) continue;
      const std::u32string_view window = run.substr(p, n);
      // An occurrence of a vocabulary term is never touched.
      if (index.contains(window)) {
        p += n;
        moved = true;
        break;
      }
      if (touches_kept(keep, p, n)) continue;
      const std::optional<std::string> key = pinyin_key(&lex, window);
      if (!key) continue;
      std::optional<size_t> pick = index.first_with_key(n, *key);
      if (!pick && index.near_some_key(n, *key)) {
        for (const auto& variant : fuzzy_variants(*key)) {
          const std::optional<size_t> at = index.first_with_key(n, variant);
          if (at && (!pick || *at < *pick)) pick = at;
        }
      }
      if (!pick) continue;
      // A frequent word, of any length and whatever its tag, is never replaced by a vocabulary term, nor
      // are heard characters that read as frequent words, nor a window that cuts through one.
      if (is_common_word(lex, window) || is_frequent(lex, window) || reads_as_frequent_words(lex, window) ||
          word_crosses(lex, run, p, n)) {
        continue;
      }
      replacements.push_back({p, n, index.entries(n)[*pick].chars});
      --budget;
      p += n;
      moved = true;
      break;
    }
    if (!moved) ++p;
  }
  apply_replacements(result, replacements);
  return result;
}

std::u32string correct_lexicon_run(const Lexicon& lex, std::u32string_view run, const UserTermIndex& index,
                                   size_t& budget, const std::vector<bool>& keep) {
  std::u32string result(run);
  if (run.empty() || budget == 0) return result;

  const Segmentation segments = fmm(&lex, run, index.extra_words());

  std::vector<Replacement> replacements;
  size_t s = 0;
  while (s < segments.size() && budget > 0) {
    if (segments[s].len != 1) {
      ++s;
      continue;
    }
    // A stretch of characters that no word covered.
    size_t x = segments[s].start;
    size_t e = x;
    while (s < segments.size() && segments[s].len == 1) {
      e = segments[s].start + 1;
      ++s;
    }
    while (x < e && budget > 0) {
      if (e - x < 2) {
        ++x;
        continue;
      }
      bool moved = false;
      for (size_t n = std::min(e - x, LEXICON_WINDOW_MAX); n >= 2; --n) {
        const std::u32string_view window = run.substr(x, n);
        if (touches_kept(keep, x, n)) continue;
        if (lex.zh_word_count() != 0 &&
            std::all_of(window.begin(), window.end(), [&](char32_t c) { return is_common_char(lex, c); })) {
          continue;
        }
        const std::optional<std::string> key = pinyin_key(&lex, window);
        if (!key) continue;
        std::optional<PinyinEntry> candidate;
        int margin = EXACT_REPLACEMENT_MARGIN;
        candidate = anchored_candidate(lex.pinyin_bucket(*key), EXACT_CANDIDATE_MIN_RANK, window);
        if (!candidate) {
          margin = FUZZY_REPLACEMENT_MARGIN;
          for (const auto& variant : fuzzy_variants(*key)) {
            candidate = anchored_candidate(lex.pinyin_bucket(variant), FUZZY_CANDIDATE_MIN_RANK, window);
            if (candidate) break;
          }
        }
        if (!candidate) continue;
        std::u32string word = u::decode(candidate->word);
        // A replacement that would change a frequent word, or is not clearly more likely than what was
        // heard, is not made; the window is passed over like one that was right.
        if (word != window && lexicon_replacement_allowed(lex, run, x, window, word, margin)) {
          replacements.push_back({x, n, std::move(word)});
          --budget;
        }
        // A window is not revisited, whether or not it changed.
        x += n;
        moved = true;
        break;
      }
      if (!moved) ++x;
    }
  }
  apply_replacements(result, replacements);
  return result;
}

// ---- the pipeline ---------------------------------------------------------------------------------------

namespace {

struct Walk {
  const Lexicon& lex;
  const UserTermIndex& index;
  const std::vector<Rule>& active_rules;
  bool zh;
  bool en;
  size_t user_budget = USER_TERM_BUDGET;
  size_t lexicon_budget = LEXICON_BUDGET;

  std::string run(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t at = pos;
      const char32_t c = u::decode_at(text, pos);
      if (is_cjk(c)) {
        // The maximal run of CJK ideographs from here.
        std::u32string chars(1, c);
        size_t end = pos;
        while (end < text.size()) {
          size_t next = end;
          const char32_t d = u::decode_at(text, next);
          if (!is_cjk(d)) break;
          chars.push_back(d);
          end = next;
        }
        // The numbers of the run (read with the characters on either side, which may be digits) stay as
        // they are for the numeral step.
        const auto keep = [&](const std::u32string& run) {
          // An ASCII byte is never the tail of a longer UTF-8 sequence.
          const char32_t before = at > 0 && u::is_ascii_digit(static_cast<unsigned char>(text[at - 1]))
                                      ? static_cast<char32_t>(text[at - 1])
                                      : U' ';
          size_t after_pos = end;
          const char32_t after = end < text.size() ? u::decode_at(text, after_pos) : U' ';
          std::vector<bool> mask = numerals::number_mask(std::u32string(1, before) + run + after);
          return std::vector<bool>(mask.begin() + 1, mask.end() - 1);
        };
        if (!index.empty()) chars = correct_user_terms_run(lex, chars, index, user_budget, keep(chars));
        if (zh) chars = correct_lexicon_run(lex, chars, index, lexicon_budget, keep(chars));
        out += u::encode(chars);
        pos = end;
      } else if (u::is_ascii_alpha(c)) {
        const size_t end = latin_word_end(text, at);
        const std::string_view word = text.substr(at, end - at);
        if (en && lexicon_budget > 0 && word.size() >= MIN_LATIN_WORD_BYTES) {
          out += correct_latin_word(lex, word, active_rules, lexicon_budget);
        } else {
          out += word;
        }
        pos = end;
      } else {
        // Copies the original bytes, malformed ones included.
        out.append(text.substr(at, pos - at));
      }
    }
    return out;
  }
};

// Applies `f` to every stretch of well-formed UTF-8 and copies malformed bytes between them unchanged, so
// that a step which decodes its input does not turn them into U+FFFD. A malformed byte is neither a digit nor
// a numeral, so cutting the text there does not change what the numeral step converts.
template <class F>
std::string on_valid_pieces(std::string_view text, F&& f) {
  if (u::is_valid_utf8(text)) return f(text);
  std::string out;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    const char32_t c = u::decode_at(text, pos);
    if (c == 0xFFFD && pos - at == 1) {
      if (at > start) out += f(text.substr(start, at - start));
      out.append(text.substr(at, 1));
      start = pos;
    }
  }
  if (start < text.size()) out += f(text.substr(start));
  return out;
}

}  // namespace

std::string correct_with_config(const Lexicon* lex, std::string_view text, const LexiconUserConfig& config) {
  const UserEntries entries = parse_user_entries(config.vocabulary);
  if (lex == nullptr) {
    std::string s = apply_user_rules(text, entries.rules);
    s = on_valid_pieces(s, [](std::string_view piece) { return numerals::normalize_zh_numbers(piece); });
    return add_mixed_script_spaces(s);
  }

  const bool zh = config.lexicon_mode == "zh" || config.lexicon_mode == "all";
  const bool en = config.lexicon_mode == "en" || config.lexicon_mode == "all";
  const std::vector<Rule> active = active_builtin_rules(*lex, entries.rules);

  std::string s(text);
  for (const auto& rule : active) s = apply_builtin_rule(s, rule);
  s = apply_user_rules(s, entries.rules);

  const UserTermIndex index(*lex, entries.terms);
  Walk walk{*lex, index, active, zh, en};
  s = walk.run(s);

  const numerals::WordPredicate is_word = [lex](std::string_view word) { return lex->has_zh_word(word); };
  s = on_valid_pieces(
      s, [&](std::string_view piece) { return numerals::normalize_zh_numbers_with(piece, is_word); });
  return add_mixed_script_spaces(s);
}

std::string correct_with_config(std::string_view text, const LexiconUserConfig& config) {
  return correct_with_config(current(), text, config);
}

std::string correct(std::string_view text) { return correct_with_config(text, current_user_config()); }

}  // namespace lexicon
