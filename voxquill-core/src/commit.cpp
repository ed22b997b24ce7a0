#include "voxquill/commit.hpp"

#include <array>

#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace commit {

namespace u = vq::unicode;

namespace {

bool is_agreeing_punct(char32_t c) {
  switch (c) {
    case U'!':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'?':
    case U'！':
    case U'，':
    case U'：':
    case U'；':
    case U'？':
    case U'、':
    case U'。':
      return true;
    default:
      return false;
  }
}

bool is_holdback_separator(char32_t c) {
  return c == U' ' || c == U',' || c == U'.' || c == U'、' || c == U'，';
}

bool is_terminator(char32_t c) {
  return c == U'!' || c == U'?' || c == U'…' || c == U'。' || c == U'！' || c == U'？';
}

// The character that ends at byte `end` and where it starts (for well-formed text; a malformed byte counts
// as one character of its own, as decode_at reads it).
char32_t char_before(std::string_view text, size_t end, size_t& start) {
  size_t s = end - 1;
  while (s > 0 && end - s < 4 && (static_cast<unsigned char>(text[s]) & 0xC0) == 0x80) --s;
  size_t pos = s;
  const char32_t c = u::decode_at(text, pos);
  if (pos != end) {
    // Not one well-formed character ending exactly at `end`: take the last byte alone.
    start = end - 1;
    size_t one = start;
    return u::decode_at(text, one);
  }
  start = s;
  return c;
}

}  // namespace

size_t core_count(std::string_view text) {
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (stability::is_core_char(u::decode_at(text, pos))) ++count;
  }
  return count;
}

size_t common_prefix_chars(std::string_view a, std::string_view b) {
  size_t pa = 0;
  size_t pb = 0;
  size_t count = 0;
  while (pa < a.size() && pb < b.size()) {
    const char32_t ca = u::decode_at(a, pa);
    const char32_t cb = u::decode_at(b, pb);
    const bool agree =
        u::ascii_lower(ca) == u::ascii_lower(cb) || (is_agreeing_punct(ca) && is_agreeing_punct(cb));
    if (!agree) break;
    ++count;
  }
  return count;
}

std::optional<char> digit_word(std::string_view word) {
  static constexpr std::array<std::string_view, 10> WORDS = {"zero", "one", "two",   "three", "four",
                                                             "five", "six", "seven", "eight", "nine"};
  for (size_t i = 0; i < WORDS.size(); ++i) {
    if (u::eq_ignore_ascii_case(word, WORDS[i])) return static_cast<char>('0' + i);
  }
  return std::nullopt;
}

size_t digit_holdback(std::string_view text, size_t n) {
  const std::u32string chars = u::decode(u::prefix_chars(text, n));
  size_t e = chars.size();
  // Separators are stepped over only on the way to a number: a text that ends in "Done." or "hello, "
  // without one before keeps its full stop or comma, so a locked sentence can end a segment.
  bool passed_number = false;
  for (;;) {
    while (e > 0 && is_holdback_separator(chars[e - 1])) --e;
    if (e > 0 && u::is_ascii_digit(chars[e - 1])) {
      while (e > 0 && u::is_ascii_digit(chars[e - 1])) --e;
      passed_number = true;
      continue;
    }
    size_t s = e;
    while (s > 0 && u::is_ascii_alpha(chars[s - 1])) --s;
    if (s < e) {
      std::string letters;
      for (size_t i = s; i < e; ++i) letters.push_back(static_cast<char>(chars[i]));
      if (digit_word(letters)) {
        e = s;
        passed_number = true;
        continue;
      }
    }
    return passed_number ? e : chars.size();
  }
}

std::optional<std::string> try_advance(std::string_view older, std::string_view locked,
                                       std::string_view newer) {
  const size_t n = digit_holdback(newer, common_prefix_chars(newer, older));
  const std::string_view p = u::prefix_chars(newer, n);
  if (core_count(p) <= core_count(locked)) return std::nullopt;
  if (!stability::core_starts_with(newer, locked)) return std::nullopt;
  const size_t locked_chars = u::char_count(locked);
  if (u::char_count(p) < locked_chars) return std::nullopt;
  // Nothing but whitespace (or nothing at all) after the locked length is no advance.
  if (u::trim(u::suffix_from_char(p, locked_chars)).empty()) return std::nullopt;
  return std::string(p);
}

bool ends_sentence(std::string_view text) {
  const std::string_view t = u::trim_end(text);
  if (t.empty()) return false;
  size_t start = 0;
  const char32_t last = char_before(t, t.size(), start);
  if (is_terminator(last)) return true;
  if (last == U'.') return !(start > 0 && u::is_ascii_digit(static_cast<unsigned char>(t[start - 1])));
  return false;
}

bool ends_sentence_at(std::string_view text, size_t n) {
  // Callers pass boundaries taken from the same text; anything else ends no sentence rather than reading
  // outside the text.
  if (n == 0 || n > text.size() || !u::is_char_boundary(text, n)) return false;
  size_t start = 0;
  const char32_t c = char_before(text, n, start);
  if (is_terminator(c)) return true;
  if (c != U'.') return false;
  if (start > 0 && u::is_ascii_digit(static_cast<unsigned char>(text[start - 1]))) return false;
  if (n < text.size()) {
    size_t pos = n;
    if (u::is_ascii_alnum(u::decode_at(text, pos))) return false;
  }
  // Walk back over the token before the ".". Everything at or after a non-ASCII byte is non-ASCII, so a
  // byte walk sees the same stops as a character walk.
  for (size_t i = start; i > 0; --i) {
    const unsigned char b = static_cast<unsigned char>(text[i - 1]);
    if (b >= 0x80 || b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r') return true;
    if (b == '.') return false;
  }
  return true;
}

}  // namespace commit
