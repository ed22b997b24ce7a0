#include "voxquill/learn.hpp"

#include <algorithm>

#include "voxquill/align.hpp"
#include "voxquill/corrections.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace learn {
namespace {

namespace u = vq::unicode;

bool is_combining_mark(char32_t c) { return c >= 0x300 && c <= 0x36F; }
bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }
bool is_numeric_char(char32_t c) { return u::is_ascii_digit(c) || u::is_numeric(c); }

bool in_unspaced_script(char32_t c) {
  return (c >= 0x0E00 && c <= 0x0EFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1100 && c <= 0x11FF) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF) || (c >= 0x1780 && c <= 0x17FF) ||
         (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
         (c >= 0x20000 && c <= 0x3FFFF);
}

// The last character of a non-empty text and the byte offset where it starts.
std::pair<char32_t, size_t> last_char(std::string_view text) {
  size_t start = text.size() - 1;
  while (start > 0 && !u::is_char_boundary(text, start)) --start;
  size_t pos = start;
  return {u::decode_at(text, pos), start};
}

char32_t first_char(std::string_view text) {
  size_t pos = 0;
  return u::decode_at(text, pos);
}

template <class Pred>
size_t count_chars(std::string_view text, Pred pred) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < text.size()) n += pred(u::decode_at(text, pos)) ? 1 : 0;
  return n;
}

template <class Pred>
bool any_char(std::string_view text, Pred pred) {
  return count_chars(text, pred) > 0;
}

bool has_cjk(std::string_view text) { return any_char(text, lexicon::is_cjk); }

// A side of an edit that is too large to be a word correction.
bool too_large(std::string_view side) {
  const std::string_view bare = bare_word(side).bare;
  if (units(bare) > MAX_SIDE_UNITS) return true;
  for (const Token& t : tokenize(bare)) {
    if (u::char_count(t.text) > MAX_TOKEN_CHARS) return true;
  }
  return false;
}

// One changed stretch that touches the inserted text.
struct Edit {
  std::string old_text;
  std::string new_text;
  size_t char_start = 0;
  size_t char_end = 0;
};

std::string join(const std::vector<Token>& tokens, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out.append(tokens[i].text);
  return out;
}

// The rules a replacement's two words must meet besides their position.
bool words_qualify(std::string_view ob, std::string_view nb) {
  if (ob.empty() || nb.empty() || ob == nb) return false;
  if (any_char(ob, is_control_char) || any_char(nb, is_control_char)) return false;
  if (count_chars(ob, u::is_alphabetic) < 2 || count_chars(nb, u::is_alphabetic) < 2) return false;
  const std::string lo = u::to_lower(ob);
  const std::string ln = u::to_lower(nb);
  if (lo == ln) {
    // Only a change of the first letter's case is not learned.
    return u::suffix_from_char(ob, 1) != u::suffix_from_char(nb, 1);
  }
  return lo.find(ln) == std::string::npos && ln.find(lo) == std::string::npos;
}

}  // namespace

bool is_wrapper(char32_t c) {
  if (u::is_alphanumeric(c)) return false;
  return c != U'+' && c != U'#' && c != U'@' && c != U'&' && c != U'.';
}

bool is_run_char(char32_t c) {
  if (u::is_ascii_alnum(c) || is_combining_mark(c)) return true;
  return u::is_alphanumeric(c) && !in_unspaced_script(c);
}

std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> out;
  size_t pos = 0;
  size_t index = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const size_t start_index = index;
    const char32_t c = u::decode_at(text, pos);
    ++index;
    if (is_run_char(c)) {
      size_t next = pos;
      while (next < text.size()) {
        size_t after = next;
        if (!is_run_char(u::decode_at(text, after))) break;
        next = after;
        ++index;
      }
      pos = next;
    }
    out.push_back({text.substr(start, pos - start), start_index});
  }
  return out;
}

size_t units(std::string_view text) {
  size_t total = 0;
  for (const Token& t : tokenize(text)) {
    const char32_t c = first_char(t.text);
    if (is_run_char(c)) {
      const size_t chars = u::char_count(t.text);
      total += count_chars(t.text, is_numeric_char) == chars ? chars : 2;
    } else if (u::is_alphabetic(c) || is_numeric_char(c)) {
      total += 1;
    }
  }
  return total;
}

std::string_view trim_wrapper_end(std::string_view text) {
  while (!text.empty()) {
    auto [c, start] = last_char(text);
    if (is_combining_mark(c)) {
      std::string_view marks_gone = text.substr(0, start);
      while (!marks_gone.empty()) {
        auto [p, pstart] = last_char(marks_gone);
        if (!is_combining_mark(p)) break;
        marks_gone = marks_gone.substr(0, pstart);
      }
      if (marks_gone.empty()) return marks_gone;
      if (u::is_alphanumeric(last_char(marks_gone).first)) return text;
      text = marks_gone;
      continue;
    }
    if (!is_wrapper(c)) return text;
    text = text.substr(0, start);
  }
  return text;
}

BareWord bare_word(std::string_view text) {
  BareWord out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_wrapper(u::decode_at(text, next))) break;
    pos = next;
    ++out.leading;
  }
  std::string_view t = trim_wrapper_end(text.substr(pos));
  while (true) {
    std::string_view undotted = t;
    while (!undotted.empty() && undotted.back() == '.') undotted.remove_suffix(1);
    if (undotted.size() == t.size()) {
      out.bare = t;
      return out;
    }
    const std::string_view trimmed = trim_wrapper_end(undotted);
    if (trimmed.size() != undotted.size()) {
      t = trimmed;
      continue;
    }
    const size_t dot = undotted.rfind('.');
    const std::string_view tail = dot == std::string_view::npos ? undotted : undotted.substr(dot + 1);
    const bool abbreviation = !tail.empty() && count_chars(tail, u::is_alphabetic) == 1;
    out.bare = abbreviation ? t.substr(0, undotted.size() + 1) : undotted;
    return out;
  }
}

bool Replacement::worth_learning(const WordJudge& judge, const Confusable& confusable) const {
  if (!has_cjk(observed) || !has_cjk(canonical)) return true;
  const std::u32string a = u::decode(observed);
  const std::u32string b = u::decode(canonical);
  if (a.size() == b.size()) {
    bool alike = true;
    for (size_t i = 0; i < a.size() && alike; ++i) alike = a[i] == b[i] || confusable(a[i], b[i]);
    if (alike) return judge(observed) && judge(canonical);
  }
  return judge(observed);
}

bool Replacement::worth_a_rule(const KnownName& known) const {
  if (!in_span) return false;
  const std::string core = corrections::name_core(observed);
  const std::u32string core_chars = u::decode(core);
  if (core_chars.size() < 3 || core_chars.size() > 8) return false;
  if (!std::all_of(core_chars.begin(), core_chars.end(), lexicon::is_cjk)) return false;
  if (observed.empty() || !lexicon::is_cjk(first_char(observed)) ||
      !lexicon::is_cjk(last_char(observed).first)) {
    return false;
  }
  if (!any_char(canonical, u::is_ascii_alpha) || has_cjk(canonical)) return false;
  return !known(core);
}

std::optional<Baseline> Baseline::make(std::string text, size_t start, size_t end) {
  if (start > end || end > text.size()) return std::nullopt;
  if (!u::is_char_boundary(text, start) || !u::is_char_boundary(text, end)) return std::nullopt;
  Baseline b;
  b.text_ = std::make_shared<const std::string>(std::move(text));
  const std::string_view t = *b.text_;
  b.tokens_ = tokenize(t);
  b.char_len_ = u::char_count(t);
  b.span_start_ = u::char_count(t.substr(0, start));
  const std::string_view inserted = t.substr(start, end - start);
  b.span_end_ = b.span_start_ + u::char_count(inserted);
  b.span_units_ = units(inserted);
  return b;
}

std::vector<Replacement> Baseline::replacements(std::string_view new_text) const {
  const std::vector<Token>& old = tokens_;
  const std::vector<Token> fresh = tokenize(new_text);
  const size_t S = span_start_;
  const size_t E = span_end_;
  const size_t S2 = S < 2 ? 0 : S - 2;

  auto same = [&](size_t i, size_t j) { return old[i].text == fresh[j].text; };
  size_t k = 0;
  while (k < old.size() && k < fresh.size() && same(k, k)) ++k;
  size_t f = 0;
  while (f < old.size() - k && f < fresh.size() - k && same(old.size() - 1 - f, fresh.size() - 1 - f)) ++f;
  const size_t m = old.size() - k - f;
  const size_t n = fresh.size() - k - f;
  if (static_cast<uint64_t>(m) * n > MAX_TABLE_CELLS) return {};

  // L[i][j]: the longest common token subsequence of old middle [i..m) and new middle [j..n).
  const size_t w = n + 1;
  std::vector<uint32_t> L((m + 1) * w, 0);
  auto at = [&](size_t i, size_t j) -> uint32_t& { return L[i * w + j]; };
  for (size_t i = m; i-- > 0;) {
    for (size_t j = n; j-- > 0;) {
      at(i, j) = same(k + i, k + j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    }
  }

  // Changed stretches, in token indices of the whole lists.
  std::vector<align::Gap> gaps;
  std::optional<align::Gap> open;
  size_t i = 0;
  size_t j = 0;
  while (i < m || j < n) {
    if (i < m && j < n && same(k + i, k + j)) {
      if (open) {
        open->a_end = k + i;
        open->b_end = k + j;
        gaps.push_back(*open);
        open.reset();
      }
      ++i;
      ++j;
      continue;
    }
    if (!open) open = align::Gap{k + i, k + i, k + j, k + j};
    if (j == n) {
      ++i;
    } else if (i == m) {
      ++j;
    } else if (at(i + 1, j) < at(i, j + 1)) {
      ++j;
    } else {
      ++i;
    }
  }
  if (open) {
    open->a_end = old.size() - f;
    open->b_end = fresh.size() - f;
    gaps.push_back(*open);
  }

  std::vector<Edit> edits;
  for (const align::Gap& g : gaps) {
    const size_t a = g.a_start < old.size() ? old[g.a_start].char_start : char_len_;
    Edit e;
    if (g.a_end > g.a_start) {
      const Token& last = old[g.a_end - 1];
      const size_t b = last.char_start + u::char_count(last.text);
      if (!(b > S2 && a < E + 2)) continue;
      e.char_start = a;
      e.char_end = b;
    } else {
      if (!(S < a && a < E)) continue;
      e.char_start = e.char_end = a;
    }
    e.old_text = join(old, g.a_start, g.a_end);
    e.new_text = join(fresh, g.b_start, g.b_end);
    edits.push_back(std::move(e));
  }
  if (edits.size() > MAX_EDITS) return {};

  size_t changed_units = 0;
  for (const Edit& e : edits) changed_units += units(e.old_text);
  if (2 * changed_units > span_units_) return {};
  for (const Edit& e : edits) {
    if (too_large(e.old_text) || too_large(e.new_text)) return {};
  }

  std::vector<Replacement> out;
  for (const Edit& e : edits) {
    const BareWord ob = bare_word(e.old_text);
    const std::string_view nb = bare_word(e.new_text).bare;
    const size_t p = e.char_start + ob.leading;
    const size_t q = p + u::char_count(ob.bare);
    if (!(p < E && q > S && e.char_start >= S2 && e.char_end <= E + 2)) continue;
    if (!words_qualify(ob.bare, nb)) continue;
    Replacement r{std::string(ob.bare), std::string(nb), p >= S && q <= E};
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace learn
