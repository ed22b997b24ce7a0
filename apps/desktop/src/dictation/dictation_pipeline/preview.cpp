#include "dictation/dictation_pipeline/preview.hpp"

#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace dictation_pipeline {

namespace {

namespace u = vq::unicode;

// Scripts written without spaces between words: a piece of them is joined to its neighbour as it is.
bool unspaced(char32_t c) {
  return lexicon::is_cjk(c) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3100 && c <= 0x31FF) ||
         (c >= 0xFF00 && c <= 0xFFEF) || (c >= 0x0E00 && c <= 0x0EFF);
}

bool word_char(char32_t c) { return !unspaced(c) && u::is_alphanumeric(c); }

// Marks after which the next word of Latin text begins after a space.
bool closing_mark(char32_t c) {
  switch (c) {
    case '.':
    case ',':
    case '!':
    case '?':
    case ';':
    case ':':
    case ')':
    case ']':
    case '}':
    case '%':
    case '"':
    case U'\u2026':  // …
    case U'\u201D':  // ”
    case U'\u2019':  // ’
      return true;
    default:
      return false;
  }
}

char32_t last_char(std::string_view s) {
  size_t pos = s.size();
  while (pos > 0 && !u::is_char_boundary(s, pos - 1)) --pos;
  if (pos == 0) return 0;
  size_t at = pos - 1;
  return u::decode_at(s, at);
}

char32_t first_char(std::string_view s) {
  size_t at = 0;
  return u::decode_at(s, at);
}

}  // namespace

std::string join_preview(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  const char32_t x = last_char(a);
  const char32_t y = first_char(b);
  if (word_char(y) && (word_char(x) || closing_mark(x))) out += ' ';
  out += b;
  return out;
}

}  // namespace dictation_pipeline
