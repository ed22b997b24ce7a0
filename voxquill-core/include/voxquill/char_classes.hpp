// The punctuation classes of the text core and the rule polish in one table: each mark with every class it
// belongs to, so that where the classes differ stands in one place. The sentence marks that turn into one
// another are in sentence_marks.hpp. Pure, safe from any thread.
//
// The classes, and why their sets differ:
// - SENTENCE_END: ends a sentence (the clean-up keeps a filler that stands right before one). The ellipsis
//   counts; the clause marks , ; and the colon do not.
// - AFTER_FILLER: a mark that goes with a filler directly before it ("嗯，" goes whole): the clause and
//   sentence marks a filler is written with, the enumeration comma 、 too, but not the ellipsis (a trailing
//   off that stays) nor the colon (it opens what follows).
// - CLAUSE_BREAK: ends a clause for the question particles (吗, 呢, 么 at a clause's end). A line break and
// the
//   ellipsis count; the ASCII full stop does not (inside mixed text it stands in numbers, versions, names and
//   addresses: "3.5吗"), nor the colon.
// - CLOSING: a full-width mark that closes what stands before it (closing quotes and brackets, the full-width
//   sentence marks and 、): the mixed-script spacing looks past it at a token's end before it asks whether
//   the token is an address or a version. Opening marks are not in it; nor are the ASCII marks, which those
//   tests read as part of the token.
// - TEXT_END: a text that ends on it gets no closing sentence mark from the rule polish: the sentence marks,
//   a line break, the full-width clause marks and every full-width quote and bracket, opening ones too. The
//   ASCII , ; : ) and " are not in it, so a text ending on one still gets its full stop.
#pragma once

#include <cstdint>

namespace vq::unicode {

enum class CharClass : std::uint8_t {
  SENTENCE_END = 1 << 0,
  AFTER_FILLER = 1 << 1,
  CLAUSE_BREAK = 1 << 2,
  CLOSING = 1 << 3,
  TEXT_END = 1 << 4,
};

namespace char_class_table {

inline constexpr std::uint8_t SE = static_cast<std::uint8_t>(CharClass::SENTENCE_END);
inline constexpr std::uint8_t AF = static_cast<std::uint8_t>(CharClass::AFTER_FILLER);
inline constexpr std::uint8_t CB = static_cast<std::uint8_t>(CharClass::CLAUSE_BREAK);
inline constexpr std::uint8_t CL = static_cast<std::uint8_t>(CharClass::CLOSING);
inline constexpr std::uint8_t TE = static_cast<std::uint8_t>(CharClass::TEXT_END);

struct Row {
  char32_t c;
  std::uint8_t classes;
};

inline constexpr Row ROWS[] = {
    {U'\n', CB | TE},  // line break
    {U'!', SE | AF | CB | TE},
    {U',', AF | CB},
    {U'.', SE | AF | TE},
    {U';', AF | CB},
    {U'?', SE | AF | CB | TE},
    {U'\u2018', TE},                      // ‘
    {U'\u2019', CL | TE},                 // ’
    {U'\u201C', TE},                      // “
    {U'\u201D', CL | TE},                 // ”
    {U'\u2026', SE | CB},                 // …
    {U'\u3001', AF | CB | CL | TE},       // 、
    {U'\u3002', SE | AF | CB | CL | TE},  // 。
    {U'\u300A', TE},                      // 《
    {U'\u300B', CL | TE},                 // 》
    {U'\uFF01', SE | AF | CB | CL | TE},  // ！
    {U'\uFF08', TE},                      // （
    {U'\uFF09', CL | TE},                 // ）
    {U'\uFF0C', AF | CB | CL | TE},       // ，
    {U'\uFF1A', CL | TE},                 // ：
    {U'\uFF1B', AF | CB | CL | TE},       // ；
    {U'\uFF1F', SE | AF | CB | CL | TE},  // ？
};

}  // namespace char_class_table

// Whether `c` belongs to the class `k`.
constexpr bool is_in_class(char32_t c, CharClass k) {
  for (const auto& row : char_class_table::ROWS)
    if (row.c == c) return (row.classes & static_cast<std::uint8_t>(k)) != 0;
  return false;
}

}  // namespace vq::unicode
