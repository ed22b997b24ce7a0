// Unicode text helpers for the text core. Text is UTF-8 in std::string; a "character" is a Unicode scalar
// value (char32_t). Property tests follow the Unicode Character Database through ICU. Pure functions, no
// state, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vq::unicode {

// ---- UTF-8 ------------------------------------------------------------------------------------------

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Decodes the character that starts at byte `pos`; advances `pos` past it. Malformed input yields U+FFFD and
// advances by one byte, so a loop always terminates.
char32_t decode_at(std::string_view text, size_t& pos);

// Appends the UTF-8 form of `c` (a scalar value; anything else becomes U+FFFD).
void append_utf8(std::string& out, char32_t c);
std::string encode(char32_t c);
std::string encode(const std::u32string& chars);
std::string encode(const std::vector<char32_t>& chars);

// The characters of a UTF-8 text (malformed bytes become U+FFFD).
std::u32string decode(std::string_view text);

// Replaces malformed sequences with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Byte length of the UTF-8 sequence that begins with lead byte `b` (1 for invalid lead bytes).
size_t sequence_length(unsigned char b);

// True when `pos` is 0, the size, or the start of a character (not a continuation byte).
bool is_char_boundary(std::string_view text, size_t pos);

// Number of characters.
size_t char_count(std::string_view text);

// ---- offsets ----------------------------------------------------------------------------------------

// Byte offset of character index `char_index` (the size for an index at or past the end).
size_t char_to_byte(std::string_view text, size_t char_index);
// Character index of a byte offset (a byte inside a character counts that character's index).
size_t byte_to_char(std::string_view text, size_t byte_offset);
// UTF-16 length of a text, and conversions between UTF-8 byte offsets and UTF-16 code-unit offsets.
size_t utf16_length(std::string_view text);
size_t byte_to_utf16(std::string_view text, size_t byte_offset);
// The byte offset of a UTF-16 offset; an offset in the middle of a surrogate pair gives nothing, as does one
// past the end.
std::optional<size_t> utf16_to_byte(std::string_view text, size_t utf16_offset);
// The first `n` characters, and the text from character `n` on.
std::string_view prefix_chars(std::string_view text, size_t n);
std::string_view suffix_from_char(std::string_view text, size_t n);

// ---- properties -------------------------------------------------------------------------------------

bool is_white_space(char32_t c);   // Unicode White_Space
bool is_alphabetic(char32_t c);    // Unicode Alphabetic
bool is_numeric(char32_t c);       // general categories Nd, Nl, No
bool is_alphanumeric(char32_t c);  // Alphabetic or numeric
bool is_control(char32_t c);       // general category Cc
bool is_uppercase(char32_t c);     // Unicode Uppercase
bool is_lowercase(char32_t c);     // Unicode Lowercase

// General categories, as two-letter Unicode names.
enum class Category {
  Lu,
  Ll,
  Lt,
  Lm,
  Lo,
  Mn,
  Mc,
  Me,
  Nd,
  Nl,
  No,
  Pc,
  Pd,
  Ps,
  Pe,
  Pi,
  Pf,
  Po,
  Sm,
  Sc,
  Sk,
  So,
  Zs,
  Zl,
  Zp,
  Cc,
  Cf,
  Cs,
  Co,
  Cn,
};
Category category(char32_t c);
// Punctuation: any of the P* categories.
bool is_punctuation(char32_t c);
// Symbol: any of the S* categories.
bool is_symbol(char32_t c);

inline bool is_ascii(char32_t c) { return c < 0x80; }
inline bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alnum(char32_t c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
inline bool is_ascii_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
inline bool is_ascii_whitespace(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
// ASCII punctuation and symbols: everything printable but letters, digits and the space.
inline bool is_ascii_punct(char32_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}
// The marks that a transcript's words are compared without: white space, ASCII punctuation and symbols,
// the middle dot, 、 。 《 》 「 」 『 』 and the full-width ！ （ ） ， ： ； ？.
inline bool is_transcript_mark(char32_t c) {
  if (is_white_space(c) || is_ascii_punct(c)) return true;
  switch (c) {
    case 0x00B7:
    case 0x3001:
    case 0x3002:
    case 0xFF01:
    case 0xFF08:
    case 0xFF09:
    case 0xFF0C:
    case 0xFF1A:
    case 0xFF1B:
    case 0xFF1F:
      return true;
    default:
      return c >= 0x300A && c <= 0x300F;
  }
}

// ---- case -------------------------------------------------------------------------------------------

// Full lower-casing of a whole text (context-sensitive rules such as the final sigma apply).
std::string to_lower(std::string_view text);
// Full lower-casing of one character (may yield several).
std::u32string to_lower(char32_t c);
// Full upper-casing of a whole text.
std::string to_upper(std::string_view text);
// ASCII-only folding: A–Z to a–z, every other byte unchanged.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
inline char32_t ascii_lower(char32_t c) { return is_ascii_upper(c) ? c + 32 : c; }
inline char32_t ascii_upper(char32_t c) { return is_ascii_lower(c) ? c - 32 : c; }
// Equal ignoring ASCII case: equal byte lengths and bytes equal after folding A–Z.
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// ---- trimming ---------------------------------------------------------------------------------------

// Removes Unicode White_Space at both ends / at the start / at the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
// Removes ASCII white space (space, tab, LF, CR, FF) at both ends.
std::string_view trim_ascii(std::string_view text);

// Splits on runs of Unicode White_Space, dropping empty pieces.
std::vector<std::string_view> split_whitespace(std::string_view text);

}  // namespace vq::unicode
