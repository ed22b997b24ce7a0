// Chinese and mixed numerals: rewrites numbers that a speech recognizer wrote in Chinese characters
// (三百五十个, 百分之五十, 三点五, 3万5千) as Arabic digits, but only where a quantity is clearly meant:
// before a measure word or unit, around the decimal point 点, after the per-cent prefix 百分之, or where
// Chinese numerals are mixed with ASCII digits. Single digits before a measure word (三个, 两天) and numerals
// with no such trigger (十分, 三月, 第二十) stay as written.
//
// Numbers are unsigned 64-bit; every addition and multiplication is checked, and an overflow (like any
// parse that fails) leaves the characters concerned unchanged. Every index and length counts characters
// (Unicode scalar values). Pure functions of their input; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace numerals {

// Says whether a string is a known word; transcript correction passes membership in the lexicon pack's
// Chinese word map.
using WordPredicate = std::function<bool(std::string_view word)>;

// The conversion without a lexicon, followed by fix_digit_unit_hybrid.
std::string normalize_zh_numbers(std::string_view text);

// The conversion with a word predicate: a run made only of 百, 千 and 万 that forms a word together with the
// measure word after it (百度, 千年, 万元) is kept as written. No fix_digit_unit_hybrid pass follows. An
// empty predicate counts as false for every word.
std::string normalize_zh_numbers_with(std::string_view text, const WordPredicate& is_word);

// A run of numeral characters (零一幺二两三四五六七八九十百千万) as an integer: three or more Chinese
// digits, or two starting with 零, read as a digit string (二零二四 = 2024); anything else positionally
// (三百五 = 350, 一百零五 = 105, 十五 = 15). Nothing for empty input, a non-numeral character, units that do
// not decrease (三千万), two digits in a row without a unit (二三) or an overflow.
std::optional<uint64_t> parse_zh_int(std::u32string_view chars);

// A run of ASCII digits and numeral characters read as groups of digits each optionally followed by a
// unit (3万5千 = 35000, 3千5 = 3500, 1百05 = 105). Nothing for empty input, any other character, units that
// do not decrease or an overflow.
std::optional<uint64_t> parse_mixed_int(std::u32string_view chars);

// The digits after 点, one ASCII digit per Chinese digit (两 and the units are not fraction digits).
std::optional<std::string> parse_zh_frac(std::u32string_view chars);

// The length of the measure that starts at index i: 2 for a two-character unit (公斤, 分钟, 小时, ...), 1 for
// a measure word (个, 天, 元, ...), nothing otherwise (also at or past the end).
std::optional<size_t> unit_len_at(std::u32string_view chars, size_t i);

// A numeral character: a Chinese digit or unit (零一幺二两三四五六七八九十百千万), or the ideographic zero
// 〇.
bool is_numeral_char(char32_t c);

// Which characters belong to a number as the conversion reads it, so that other stages leave them alone:
// 百分之 with its numeral; a numeral with 点 and its fraction; every run of two or more numeral characters
// (两千零十, 十万零十, 一九九九, 幺两三); any run directly before a measure word, a
// two-character unit or a unit of money, time or size (毛, 角, 分, 亿, 刻, 点, 月, 日, 时), measure included;
// and any run joined to an ASCII digit (3万5千). One flag per character.
std::vector<bool> number_mask(std::u32string_view chars);

// The last pass of normalize_zh_numbers: an ASCII number directly followed by 万, 亿, 千 or 百 (with no
// further digit or unit after it) is multiplied out (3亿 = 300000000); fraction digits of a decimal stay as
// written.
std::string fix_digit_unit_hybrid(std::string_view text);

}  // namespace numerals
