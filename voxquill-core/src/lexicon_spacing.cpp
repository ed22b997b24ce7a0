#include "voxquill/lexicon_spacing.hpp"

#include <vector>

#include "voxquill/char_classes.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {

namespace u = vq::unicode;

namespace {

bool is_address_byte(unsigned char b) {
  if (u::is_ascii_alnum(b)) return true;
  switch (b) {
    case '#':
    case '%':
    case '&':
    case '+':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '?':
    case '@':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

// The text without the closing punctuation at its end.
std::string_view strip_closing(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
      --start;
    size_t pos = start;
    const char32_t c = u::decode_at(s, pos);
    if (pos != s.size() || !u::is_in_class(c, u::CharClass::CLOSING)) return s;
    s = s.substr(0, start);
  }
}

struct Char {
  char32_t c;
  size_t start;  // byte offset in the token
  size_t end;
};

}  // namespace

bool is_spacing_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

bool is_url_like(std::string_view text) {
  const std::string_view t = strip_closing(text);
  if (t.empty()) return false;
  if (t.find("://") != std::string_view::npos) return true;
  if (t.size() >= 4 && t.substr(0, 4) == "www.") return true;
  const size_t dot = t.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view tail = t.substr(dot + 1);
  if (tail.size() < 2 || tail.size() > 63) return false;
  for (const char ch : tail) {
    const auto b = static_cast<unsigned char>(ch);
    if (!u::is_ascii_alnum(b) && b != '-') return false;
  }
  for (const char ch : t) {
    if (!is_address_byte(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

bool is_version_like(std::string_view text) {
  std::string_view t = strip_closing(text);
  if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
  size_t pieces = 0;
  for (;;) {
    const size_t dot = t.find('.');
    const std::string_view piece = t.substr(0, dot);
    if (piece.empty()) return false;
    for (const char ch : piece) {
      if (!u::is_ascii_digit(static_cast<unsigned char>(ch))) return false;
    }
    ++pieces;
    if (dot == std::string_view::npos) break;
    t.remove_prefix(dot + 1);
  }
  return pieces >= 2;
}

std::string add_mixed_script_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::vector<Char> chars;
  size_t pos = 0;
  while (pos < text.size()) {
    // Whitespace run, copied unchanged.
    const size_t ws_start = pos;
    while (pos < text.size()) {
      size_t next = pos;
      if (!u::is_white_space(u::decode_at(text, next))) break;
      pos = next;
    }
    out.append(text.substr(ws_start, pos - ws_start));

    // The token that follows, with its characters.
    const size_t token_start = pos;
    chars.clear();
    while (pos < text.size()) {
      size_t next = pos;
      const char32_t c = u::decode_at(text, next);
      if (u::is_white_space(c)) break;
      chars.push_back(Char{c, pos - token_start, next - token_start});
      pos = next;
    }
    if (chars.empty()) break;
    const std::string_view token = text.substr(token_start, pos - token_start);
    if (is_url_like(token)) {
      out.append(token);
      continue;
    }

    for (size_t k = 0; k < chars.size(); ++k) {
      out.append(token.substr(chars[k].start, chars[k].end - chars[k].start));
      if (k + 1 == chars.size()) break;
      const char32_t here = chars[k].c;
      const char32_t next = chars[k + 1].c;
      std::string_view stretch;
      if (is_spacing_cjk(here) && u::is_ascii_alpha(next)) {
        size_t last = k + 1;
        while (last + 1 < chars.size() && !is_spacing_cjk(chars[last + 1].c)) ++last;
        stretch = token.substr(chars[k + 1].start, chars[last].end - chars[k + 1].start);
      } else if (u::is_ascii_alpha(here) && is_spacing_cjk(next)) {
        size_t first = k;
        while (first > 0 && !is_spacing_cjk(chars[first - 1].c)) --first;
        stretch = token.substr(chars[first].start, chars[k].end - chars[first].start);
      } else {
        continue;
      }
      if (!is_url_like(stretch) && !is_version_like(stretch)) out.push_back(' ');
    }
  }
  return out;
}

}  // namespace lexicon
