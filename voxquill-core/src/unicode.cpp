#include "voxquill/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstring>

namespace vq::unicode {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Decodes one well-formed sequence at pos; returns its length or 0 when malformed.
size_t decode_strict(std::string_view s, size_t pos, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len;
  char32_t c;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || !is_scalar(c)) return 0;
  out = c;
  return len;
}

icu::UnicodeString to_icu(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string from_icu(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Runs of ASCII eight bytes at a time: whole pack files go through here.
    while (pos + 8 <= bytes.size()) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      pos += 8;
    }
    if (pos >= bytes.size()) break;
    char32_t c;
    const size_t len = decode_strict(bytes, pos, c);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

char32_t decode_at(std::string_view text, size_t& pos) {
  char32_t c;
  const size_t len = decode_strict(text, pos, c);
  if (len == 0) {
    ++pos;
    return REPLACEMENT;
  }
  pos += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (!is_scalar(c)) c = REPLACEMENT;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encode(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

std::string encode(const std::u32string& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::string encode(const std::vector<char32_t>& chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) append_utf8(out, c);
  return out;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) out.push_back(decode_at(text, pos));
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return encode(decode(bytes));
}

size_t sequence_length(unsigned char b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 1;
}

bool is_char_boundary(std::string_view text, size_t pos) {
  if (pos == 0 || pos == text.size()) return true;
  if (pos > text.size()) return false;
  return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

size_t char_count(std::string_view text) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    decode_at(text, pos);
    ++n;
  }
  return n;
}

size_t char_to_byte(std::string_view text, size_t char_index) {
  size_t pos = 0;
  for (size_t i = 0; i < char_index && pos < text.size(); ++i) decode_at(text, pos);
  return pos;
}

size_t byte_to_char(std::string_view text, size_t byte_offset) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    decode_at(text, next);
    if (next > byte_offset) break;
    pos = next;
    ++n;
  }
  return n;
}

size_t utf16_length(std::string_view text) { return byte_to_utf16(text, text.size()); }

size_t byte_to_utf16(std::string_view text, size_t byte_offset) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    const char32_t c = decode_at(text, next);
    if (next > byte_offset) break;
    units += c >= 0x10000 ? 2 : 1;
    pos = next;
  }
  return units;
}

std::optional<size_t> utf16_to_byte(std::string_view text, size_t utf16_offset) {
  size_t units = 0;
  size_t pos = 0;
  while (units < utf16_offset) {
    if (pos >= text.size()) return std::nullopt;
    const char32_t c = decode_at(text, pos);
    units += c >= 0x10000 ? 2 : 1;
  }
  if (units != utf16_offset) return std::nullopt;
  return pos;
}

std::string_view prefix_chars(std::string_view text, size_t n) {
  return text.substr(0, char_to_byte(text, n));
}

std::string_view suffix_from_char(std::string_view text, size_t n) {
  return text.substr(char_to_byte(text, n));
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_alphabetic(char32_t c) { return u_isUAlphabetic(static_cast<UChar32>(c)); }
bool is_numeric(char32_t c) {
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(c));
  return (mask & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_control(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CONTROL_CHAR; }
bool is_uppercase(char32_t c) { return u_isUUppercase(static_cast<UChar32>(c)); }
bool is_lowercase(char32_t c) { return u_isULowercase(static_cast<UChar32>(c)); }

Category category(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER:
      return Category::Lu;
    case U_LOWERCASE_LETTER:
      return Category::Ll;
    case U_TITLECASE_LETTER:
      return Category::Lt;
    case U_MODIFIER_LETTER:
      return Category::Lm;
    case U_OTHER_LETTER:
      return Category::Lo;
    case U_NON_SPACING_MARK:
      return Category::Mn;
    case U_COMBINING_SPACING_MARK:
      return Category::Mc;
    case U_ENCLOSING_MARK:
      return Category::Me;
    case U_DECIMAL_DIGIT_NUMBER:
      return Category::Nd;
    case U_LETTER_NUMBER:
      return Category::Nl;
    case U_OTHER_NUMBER:
      return Category::No;
    case U_CONNECTOR_PUNCTUATION:
      return Category::Pc;
    case U_DASH_PUNCTUATION:
      return Category::Pd;
    case U_START_PUNCTUATION:
      return Category::Ps;
    case U_END_PUNCTUATION:
      return Category::Pe;
    case U_INITIAL_PUNCTUATION:
      return Category::Pi;
    case U_FINAL_PUNCTUATION:
      return Category::Pf;
    case U_OTHER_PUNCTUATION:
      return Category::Po;
    case U_MATH_SYMBOL:
      return Category::Sm;
    case U_CURRENCY_SYMBOL:
      return Category::Sc;
    case U_MODIFIER_SYMBOL:
      return Category::Sk;
    case U_OTHER_SYMBOL:
      return Category::So;
    case U_SPACE_SEPARATOR:
      return Category::Zs;
    case U_LINE_SEPARATOR:
      return Category::Zl;
    case U_PARAGRAPH_SEPARATOR:
      return Category::Zp;
    case U_CONTROL_CHAR:
      return Category::Cc;
    case U_FORMAT_CHAR:
      return Category::Cf;
    case U_SURROGATE:
      return Category::Cs;
    case U_PRIVATE_USE_CHAR:
      return Category::Co;
    default:
      return Category::Cn;
  }
}

bool is_punctuation(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_P_MASK) != 0; }
bool is_symbol(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_S_MASK) != 0; }

std::string to_lower(std::string_view text) {
  auto s = to_icu(text);
  s.toLower(icu::Locale::getRoot());
  return from_icu(s);
}

std::u32string to_lower(char32_t c) {
  // A lone character has no casing context, so the final-sigma rule never applies here.
  icu::UnicodeString s(static_cast<UChar32>(is_scalar(c) ? c : REPLACEMENT));
  s.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (int32_t i = 0; i < s.length();) {
    const UChar32 ch = s.char32At(i);
    out.push_back(static_cast<char32_t>(ch));
    i += U16_LENGTH(ch);
  }
  return out;
}

std::string to_upper(std::string_view text) {
  auto s = to_icu(text);
  s.toUpper(icu::Locale::getRoot());
  return from_icu(s);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  }
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_white_space(decode_at(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    size_t p = start;
    const char32_t c = decode_at(text, p);
    if (p != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string_view trim_ascii(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && is_ascii_whitespace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && is_ascii_whitespace(static_cast<unsigned char>(text[b - 1]))) --b;
  return text.substr(a, b - a);
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  size_t start = std::string_view::npos;
  while (pos < text.size()) {
    const size_t at = pos;
    const char32_t c = decode_at(text, pos);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

}  // namespace vq::unicode
