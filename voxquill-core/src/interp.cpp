#include "voxquill/interp.hpp"

#include "voxquill/commit.hpp"
#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace interp {

namespace u = vq::unicode;
using std::chrono::milliseconds;

namespace {

// A clause mark ends a piece only after this many core characters since the last cut.
constexpr size_t CLAUSE_MIN_CORE = 30;
// A sentence is cut only when at least this many core characters follow it (the end may still change).
constexpr size_t CORE_AFTER_CUT = 2;

bool is_terminator(char32_t c) {
  return c == U'!' || c == U'?' || c == U'…' || c == U'。' || c == U'！' || c == U'？';
}

bool is_clause_mark(char32_t c) { return c == U',' || c == U';' || c == U'、' || c == U'，' || c == U'；'; }

bool is_closer(char32_t c) {
  switch (c) {
    case U'!':
    case U'"':
    case U')':
    case U'.':
    case U'?':
    case U'\u2019':
    case U'\u201D':
    case U'…':
    case U'。':
    case U'\u300D':
    case U'\u300F':
    case U'！':
    case U'\uFF09':
    case U'？':
      return true;
    default:
      return false;
  }
}

bool is_wide(char32_t c) {
  return (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x3000 && c <= 0x303F);
}

// CJK ideographs, kana and Hangul syllables: scripts whose characters are words of their own here.
bool is_cjk_syllable(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

// A "." that sits between two ASCII digits is a decimal point, not a sentence end.
bool is_decimal_point(const std::u32string& t, size_t p) {
  return t[p] == U'.' && p > 0 && u::is_ascii_digit(t[p - 1]) && p + 1 < t.size() &&
         u::is_ascii_digit(t[p + 1]);
}

bool ends_piece(const std::u32string& t, size_t p) {
  return is_terminator(t[p]) || (t[p] == U'.' && !is_decimal_point(t, p));
}

// The position after the closers that directly follow position `after`.
size_t skip_closers(const std::u32string& t, size_t after) {
  while (after < t.size() && is_closer(t[after])) ++after;
  return after;
}

std::string trimmed(const std::u32string& t, size_t from, size_t to) {
  return std::string(u::trim(u::encode(t.substr(from, to - from))));
}

// d × f, with d in seconds in double precision and the single-precision factor widened exactly.
Duration fraction(Duration d, float f) {
  const double secs = std::chrono::duration<double>(d).count() * static_cast<double>(f);
  return std::chrono::round<Duration>(std::chrono::duration<double>(secs));
}

}  // namespace

std::string_view to_string(CloseReason reason) {
  switch (reason) {
    case CloseReason::Sentence:
      return "Sentence";
    case CloseReason::Pause:
      return "Pause";
    case CloseReason::Length:
      return "Length";
  }
  return "Sentence";
}

TickText InterpSegmenter::tick_text(std::string_view text, Duration now) {
  const Duration cutoff = now < stable_after ? Duration::zero() : now - stable_after;
  // Keep only the newest partial seen at or before the cutoff, and everything younger.
  while (history_.size() >= 2 && history_[1].time <= cutoff) history_.pop_front();
  if (!history_.empty() && history_.front().time <= cutoff) {
    if (auto advanced = commit::try_advance(history_.front().text, locked_, text))
      locked_ = std::move(*advanced);
  }
  if (history_.empty() || history_.back().text != text) history_.push_back({now, std::string(text)});

  TickText out;
  const std::u32string t = u::decode(u::suffix_from_char(locked_, emitted_));
  // core_from[i]: core characters in t[i..].
  std::vector<size_t> core_from(t.size() + 1, 0);
  for (size_t i = t.size(); i > 0; --i)
    core_from[i - 1] = core_from[i] + (stability::is_core_char(t[i - 1]) ? 1 : 0);

  size_t s = 0;
  size_t core_since = 0;
  size_t p = 0;
  while (p < t.size()) {
    const char32_t c = t[p];
    if (stability::is_core_char(c)) ++core_since;
    const bool candidate = ends_piece(t, p) || (is_clause_mark(c) && core_since >= CLAUSE_MIN_CORE);
    if (candidate) {
      const size_t e = skip_closers(t, p + 1);
      if (e < t.size() && core_from[e] >= CORE_AFTER_CUT) {
        std::string sentence = trimmed(t, s, e);
        if (!sentence.empty()) out.sentences.push_back(std::move(sentence));
        s = e;
        core_since = 0;
        p = e;
        continue;
      }
    }
    ++p;
  }
  emitted_ += s;
  out.stable = std::string(u::suffix_from_char(locked_, emitted_));
  return out;
}

std::optional<CloseDecision> InterpSegmenter::should_close(Duration speech, Duration current_pause,
                                                           Duration age) const {
  return decide_close(speech, current_pause, age);
}

std::optional<CloseDecision> InterpSegmenter::decide_close(Duration speech, Duration current_pause,
                                                           Duration age) const {
  if (age >= max_segment) return CloseDecision{false, true, CloseReason::Length};
  const bool sentence = commit::ends_sentence(locked_) && speech >= min_speech;

  const std::u32string tail = u::decode(u::trim_end(locked_));
  const bool ends_in_clause = !tail.empty() && is_clause_mark(tail.back());

  Duration required;
  if (age >= fraction(max_segment, 0.6f) && ends_in_clause && speech >= min_speech) {
    required = milliseconds(350);
  } else if (sentence) {
    required = age < fraction(max_segment, 0.45f) ? sentence_pause : Duration(milliseconds(280));
  } else {
    required = age < fraction(max_segment, 0.8f) ? pause : Duration(milliseconds(300));
  }
  if (current_pause < required) return std::nullopt;

  const bool is_long = current_pause >= long_pause;
  if (sentence) return CloseDecision{is_long, false, CloseReason::Sentence};
  return CloseDecision{is_long, current_pause < pause, CloseReason::Pause};
}

void InterpSegmenter::reset() {
  history_.clear();
  locked_.clear();
  emitted_ = 0;
}

// ---- row text helpers -----------------------------------------------------------------------------------

bool word_char(char32_t c) {
  return (stability::is_core_char(c) && !is_cjk_syllable(c)) || c == U'\'' || c == U'-' || c == U'\u2019';
}

std::string tidy_display(std::string_view text) {
  const std::u32string t = u::decode(text);
  const size_t n = t.size();
  // Nearest non-space character before each position / after it (0 when there is none).
  std::vector<char32_t> before(n, 0);
  std::vector<char32_t> after(n, 0);
  for (size_t i = 1; i < n; ++i) before[i] = t[i - 1] != U' ' ? t[i - 1] : before[i - 1];
  for (size_t i = n; i-- > 1;) after[i - 1] = t[i] != U' ' ? t[i] : after[i];

  std::u32string out;
  out.reserve(n + n / 4);
  for (size_t i = 0; i < n; ++i) {
    const char32_t c = t[i];
    if (c == U' ' && before[i] != 0 && after[i] != 0 && is_wide(before[i]) && is_wide(after[i])) continue;
    if (u::is_ascii_digit(c) && i > 0 && u::is_ascii_alpha(t[i - 1])) out.push_back(U' ');
    out.push_back(c);
  }
  return u::encode(out);
}

std::vector<std::string> split_sentences(std::string_view text) {
  const std::u32string t = u::decode(text);
  std::vector<std::string> pieces;
  size_t s = 0;
  size_t p = 0;
  while (p < t.size()) {
    if (ends_piece(t, p)) {
      const size_t e = skip_closers(t, p + 1);
      std::string piece = trimmed(t, s, e);
      if (!piece.empty()) pieces.push_back(std::move(piece));
      s = e;
      p = e;
      continue;
    }
    ++p;
  }
  std::string rest = trimmed(t, s, t.size());
  if (!rest.empty()) pieces.push_back(std::move(rest));
  return pieces;
}

std::string complete_sentence_prefix(std::string_view text) {
  std::string joined;
  for (const auto& piece : split_sentences(text)) {
    if (!commit::ends_sentence(piece)) break;
    joined = join_rows(joined, piece);
  }
  if (!joined.empty()) return joined;

  size_t core = 0;
  size_t last_end = 0;  // byte position after the last clause mark taken
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = u::decode_at(text, pos);
    if (stability::is_core_char(c)) {
      ++core;
    } else if (is_clause_mark(c) && core >= CLAUSE_MIN_CORE) {
      last_end = pos;
      core = 0;
    }
  }
  return std::string(u::trim(text.substr(0, last_end)));
}

std::optional<std::string> strip_locked_prefix(std::string_view text, size_t n) {
  if (n == 0) return std::string(text);
  size_t pos = 0;
  size_t seen = 0;
  char32_t last = 0;
  while (seen < n) {
    if (pos >= text.size()) return std::nullopt;
    last = u::decode_at(text, pos);
    if (stability::is_core_char(last)) ++seen;
  }
  // A locked prefix that ended inside a Latin word takes the rest of that word with it.
  if (!is_cjk_syllable(last)) {
    while (pos < text.size()) {
      size_t next = pos;
      if (!word_char(u::decode_at(text, next))) break;
      pos = next;
    }
  }
  while (pos < text.size()) {
    size_t next = pos;
    if (stability::is_core_char(u::decode_at(text, next))) break;
    pos = next;
  }
  return std::string(text.substr(pos));
}

std::string join_rows(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  const unsigned char first = static_cast<unsigned char>(b.front());
  std::string out(a);
  if (!u::is_ascii_alnum(first)) {
    out += b;
    return out;
  }
  out += ' ';
  if (u::is_ascii_lower(first) && commit::ends_sentence(a)) {
    out += static_cast<char>(u::ascii_upper(static_cast<char32_t>(first)));
    out += b.substr(1);
  } else {
    out += b;
  }
  return out;
}

}  // namespace interp
