#include "voxquill/corrections.hpp"

#include <algorithm>

#include "voxquill/ascii_text.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/pinyin.hpp"
#include "voxquill/unicode.hpp"

namespace corrections {
namespace {

namespace u = vq::unicode;

// A text as characters, with the byte offset of every character (and of the end).
struct Decoded {
  std::u32string chars;
  std::vector<size_t> byte_at;  // chars.size() + 1 entries

  explicit Decoded(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      byte_at.push_back(pos);
      chars.push_back(u::decode_at(text, pos));
    }
    byte_at.push_back(text.size());
  }
  size_t size() const { return chars.size(); }
};

// ---- matching one rule at one position ---------------------------------------------------------------

// A manual rule at character index i: the observed bytes, with no letter or digit (ASCII rules) or no Han
// character (other rules) touching the span on either side. Returns the character index after the span.
std::optional<size_t> match_manual(std::string_view text, const Decoded& d, size_t i, std::string_view o) {
  const size_t pos = d.byte_at[i];
  if (text.size() - pos < o.size()) return std::nullopt;
  const std::string_view here = text.substr(pos, o.size());
  const bool ascii = vq::is_ascii_text(o);
  if (ascii ? !u::eq_ignore_ascii_case(here, o) : here != o) return std::nullopt;
  const size_t end_byte = pos + o.size();
  if (!u::is_char_boundary(text, end_byte)) return std::nullopt;
  // The span is whole characters, so its end is the character index of end_byte.
  const size_t end = static_cast<size_t>(
      std::lower_bound(d.byte_at.begin() + static_cast<ptrdiff_t>(i), d.byte_at.end(), end_byte) -
      d.byte_at.begin());
  auto touches = [&](char32_t c) { return ascii ? u::is_ascii_alnum(c) : is_han(c); };
  if (i > 0 && touches(d.chars[i - 1])) return std::nullopt;
  if (end < d.size() && touches(d.chars[end])) return std::nullopt;
  return end;
}

// True when a word of up to six Han characters crosses the edge at character index `edge`: a run of Han
// characters starting at most five characters before it and ending after it that is a known word.
bool word_crosses_edge(std::string_view text, const Decoded& d, size_t edge, const KnownWordTest& known) {
  if (edge == 0 || edge >= d.size()) return false;
  const size_t first = edge >= 5 ? edge - 5 : 0;
  for (size_t s = first; s < edge; ++s) {
    bool han_to_edge = true;
    for (size_t k = s; k < edge; ++k) han_to_edge = han_to_edge && is_han(d.chars[k]);
    if (!han_to_edge) continue;
    for (size_t t = edge + 1; t <= d.size() && t - s <= 6; ++t) {
      if (!is_han(d.chars[t - 1])) break;
      if (known(text.substr(d.byte_at[s], d.byte_at[t] - d.byte_at[s]))) return true;
    }
  }
  return false;
}

// An automatic (name) rule at character index i: the name's characters, each equal or sounding the same,
// with up to three separators between two of them, one at least written exactly, the whole not a known word
// and no known word crossing its edges. Returns the character index after the span.
std::optional<size_t> match_automatic(std::string_view text, const Decoded& d, size_t i,
                                      const std::u32string& core, const KnownWordTest& known,
                                      const SameCharTest& same) {
  if (core.empty()) return std::nullopt;
  std::string compared;
  bool exact = false;
  size_t j = i;
  for (size_t c = 0; c < core.size(); ++c) {
    if (c > 0) {
      for (int skipped = 0; skipped < 3 && j < d.size() && is_separator(d.chars[j]); ++skipped) ++j;
    }
    if (j >= d.size()) return std::nullopt;
    const char32_t t = d.chars[j];
    if (t != core[c] && !same(t, core[c])) return std::nullopt;
    exact = exact || t == core[c];
    u::append_utf8(compared, t);
    ++j;
  }
  if (!exact) return std::nullopt;
  const size_t end = j;
  if (known(compared) || known(u::encode(core))) return std::nullopt;

  // The span cut at its separators: two or more pieces that are all words.
  std::vector<std::string_view> pieces;
  size_t piece_start = i;
  for (size_t k = i; k <= end; ++k) {
    if (k == end || is_separator(d.chars[k])) {
      if (k > piece_start)
        pieces.push_back(text.substr(d.byte_at[piece_start], d.byte_at[k] - d.byte_at[piece_start]));
      piece_start = k + 1;
    }
  }
  if (pieces.size() >= 2 &&
      std::all_of(pieces.begin(), pieces.end(), [&](std::string_view p) { return known(p); })) {
    return std::nullopt;
  }
  if (word_crosses_edge(text, d, i, known) || word_crosses_edge(text, d, end, known)) return std::nullopt;
  return end;
}

bool rule_is_active(const LearnedCorrection& r, std::optional<std::string_view> bundle_id) {
  if (r.observed.empty() || r.confirmed_count == 0) return false;
  if (!r.bundle_id) return true;
  return bundle_id && *r.bundle_id == *bundle_id;
}

size_t levenshtein(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({up + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string normalize(std::string_view s) {
  return vq::is_ascii_text(s) ? u::ascii_lower(s) : std::string(s);
}

std::string name_core(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t c = u::decode_at(s, pos);
    if (!is_separator(c)) out.append(s.substr(start, pos - start));
  }
  return out;
}

bool canonical_starts_another_rule(const LearnedCorrection& rule, const ObservedSet& manual_observed) {
  const std::string canonical = normalize(rule.canonical);
  return canonical != normalize(rule.observed) && manual_observed.contains(canonical);
}

std::optional<Match> unique_canonical(std::span<const Match> matches) {
  if (matches.empty()) return std::nullopt;
  const std::string first = normalize(matches.front().rule.canonical);
  for (const Match& m : matches.subspan(1)) {
    if (normalize(m.rule.canonical) != first) return std::nullopt;
  }
  return matches.front();
}

std::string apply_with(std::string_view text, std::optional<std::string_view> bundle_id,
                       std::span<const LearnedCorrection> rules, const KnownWordTest& known_word,
                       const SameCharTest& same_char) {
  std::vector<const LearnedCorrection*> active;
  ObservedSet manual_observed;
  for (const LearnedCorrection& r : rules) {
    if (!rule_is_active(r, bundle_id)) continue;
    active.push_back(&r);
    if (!r.automatic) manual_observed.insert(normalize(r.observed));
  }
  // The rules tried at each position, with the decoded name core of each automatic one.
  struct Candidate {
    const LearnedCorrection* rule;
    std::u32string core;
  };
  std::vector<Candidate> tried;
  for (const LearnedCorrection* r : active) {
    if (canonical_starts_another_rule(*r, manual_observed)) continue;
    tried.push_back({r, r->automatic ? u::decode(name_core(r->observed)) : std::u32string()});
  }
  if (tried.empty() || text.empty()) return std::string(text);

  const Decoded d(text);
  std::vector<Match> chosen;
  size_t i = 0;
  while (i < d.size()) {
    std::vector<Match> matches;
    bool any_manual = false;
    for (const Candidate& c : tried) {
      const std::optional<size_t> end = c.rule->automatic
                                            ? match_automatic(text, d, i, c.core, known_word, same_char)
                                            : match_manual(text, d, i, c.rule->observed);
      if (!end) continue;
      matches.push_back({*c.rule, d.byte_at[i], d.byte_at[*end]});
      any_manual = any_manual || !c.rule->automatic;
    }
    if (any_manual) {
      std::erase_if(matches, [](const Match& m) { return m.rule.automatic; });
    }
    std::vector<Match> app;
    std::vector<Match> global;
    for (Match& m : matches) (m.rule.bundle_id ? app : global).push_back(std::move(m));
    std::optional<Match> winner = unique_canonical(app.empty() ? global : app);
    if (winner) {
      i = static_cast<size_t>(std::lower_bound(d.byte_at.begin(), d.byte_at.end(), winner->end) -
                              d.byte_at.begin());
      chosen.push_back(std::move(*winner));
    } else {
      ++i;
    }
  }
  if (chosen.size() > MAX_REPLACEMENTS) chosen.resize(MAX_REPLACEMENTS);

  std::string out(text);
  for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
    out.replace(it->start, it->end - it->start, it->rule.canonical);
  }
  return out;
}

std::vector<CandidateSuggestion> detect_candidate_suspects_with(std::string_view text,
                                                                std::span<const std::string> words,
                                                                std::span<const LearnedCorrection> rules,
                                                                const SamePinyinTest& same_pinyin,
                                                                const KnownWordTest& frequent_word,
                                                                const KnownWordTest& likely_as_heard) {
  std::vector<std::string> terms(words.begin(), words.end());
  for (const LearnedCorrection& r : rules) terms.push_back(r.canonical);
  std::sort(terms.begin(), terms.end());
  terms.erase(std::unique(terms.begin(), terms.end()), terms.end());

  struct Term {
    const std::string* text;
    std::u32string chars;
    std::optional<std::string> ascii_lower;  // for all-ASCII terms of at least 4 bytes
  };
  std::vector<Term> decoded;
  decoded.reserve(terms.size());
  for (const std::string& t : terms) {
    Term term{&t, u::decode(t), std::nullopt};
    if (t.size() >= 4 && vq::is_ascii_text(t)) term.ascii_lower = u::ascii_lower(t);
    decoded.push_back(std::move(term));
  }

  std::vector<CandidateSuggestion> out;
  const Decoded d(text);
  size_t i = 0;
  while (i < d.size() && out.size() < MAX_SUSPECTS) {
    const char32_t c = d.chars[i];
    if (is_han(c)) {
      bool found = false;
      for (size_t q = 6; q >= 2 && !found; --q) {
        if (i + q > d.size()) continue;
        if (!std::all_of(d.chars.begin() + static_cast<ptrdiff_t>(i),
                         d.chars.begin() + static_cast<ptrdiff_t>(i + q),
                         [](char32_t x) { return is_han(x); })) {
          continue;
        }
        const Term* fit = nullptr;
        size_t fits = 0;
        for (const Term& t : decoded) {
          if (t.chars.size() != q) continue;
          bool ok = true;
          for (size_t k = 0; k < q && ok; ++k) {
            const char32_t s = d.chars[i + k];
            ok = s == t.chars[k] || same_pinyin(s, t.chars[k]);
          }
          if (ok) {
            fit = &t;
            ++fits;
          }
        }
        if (fits != 1) continue;
        const std::string_view span = text.substr(d.byte_at[i], d.byte_at[i + q] - d.byte_at[i]);
        if (normalize(span) == normalize(*fit->text)) continue;
        // A frequent word is right as written, and so is a span that cuts through one.
        if (frequent_word && (frequent_word(span) || word_crosses_edge(text, d, i, frequent_word) ||
                              word_crosses_edge(text, d, i + q, frequent_word))) {
          continue;
        }
        if (likely_as_heard && likely_as_heard(span)) continue;
        out.push_back({std::string(span), *fit->text, d.byte_at[i], d.byte_at[i + q]});
        i += q;
        found = true;
      }
      if (!found) ++i;
    } else if (u::is_ascii_alnum(c)) {
      size_t r = i;
      while (r < d.size() && u::is_ascii_alnum(d.chars[r])) ++r;
      const std::string_view run = text.substr(d.byte_at[i], d.byte_at[r] - d.byte_at[i]);
      if (run.size() >= 4) {
        const std::string run_lower = u::ascii_lower(run);
        const Term* fit = nullptr;
        size_t fits = 0;
        for (const Term& t : decoded) {
          if (!t.ascii_lower) continue;
          if (levenshtein(*t.ascii_lower, run_lower) <= 2) {
            fit = &t;
            ++fits;
          }
        }
        if (fits == 1 && *fit->ascii_lower != run_lower) {
          out.push_back({std::string(run), *fit->text, d.byte_at[i], d.byte_at[r]});
        }
      }
      i = r;
    } else {
      ++i;
    }
  }
  return out;
}

bool is_known_word(const lexicon::Lexicon* lex, std::string_view text) {
  return lex == nullptr || lexicon::lookup(lex, text).found;
}

bool is_same_char(const lexicon::Lexicon* lex, char32_t a, char32_t b) {
  return a == b || lexicon::same_pinyin(lex, a, b);
}

std::string apply_learned_corrections(const lexicon::Lexicon* lex, std::string_view text,
                                      std::optional<std::string_view> bundle_id,
                                      std::span<const LearnedCorrection> rules) {
  return apply_with(
      text, bundle_id, rules, [lex](std::string_view w) { return is_known_word(lex, w); },
      [lex](char32_t a, char32_t b) { return is_same_char(lex, a, b); });
}

std::vector<CandidateSuggestion> detect_candidate_suspects(const lexicon::Lexicon* lex, std::string_view text,
                                                           std::span<const std::string> words,
                                                           std::span<const LearnedCorrection> rules) {
  KnownWordTest frequent;
  KnownWordTest likely_as_heard;
  if (lex != nullptr) {
    frequent = [lex](std::string_view w) { return lex->is_frequent_word(w); };
    likely_as_heard = [lex](std::string_view w) {
      return lexicon::reads_as_frequent_words(*lex, u::decode(w));
    };
  }
  return detect_candidate_suspects_with(
      text, words, rules, [lex](char32_t a, char32_t b) { return lexicon::same_pinyin(lex, a, b); }, frequent,
      likely_as_heard);
}

std::string apply_learned_corrections(std::string_view text, std::optional<std::string_view> bundle_id,
                                      std::span<const LearnedCorrection> rules) {
  return apply_learned_corrections(lexicon::current(), text, bundle_id, rules);
}

std::vector<CandidateSuggestion> detect_candidate_suspects(std::string_view text,
                                                           std::span<const std::string> words,
                                                           std::span<const LearnedCorrection> rules) {
  return detect_candidate_suspects(lexicon::current(), text, words, rules);
}

}  // namespace corrections
