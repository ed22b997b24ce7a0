// Spacing between East Asian and Latin text, the last step of transcript correction: one space goes
// between a Chinese, Japanese-kana or Hangul-syllable character and an adjacent ASCII letter, so that
// 用API提交 reads 用 API 提交. Web addresses, domain names and version numbers stay joined to their
// neighbours. Nothing else changes: existing whitespace is copied as it is, no space is ever removed, and a
// digit never gets a space of its own. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lexicon {

// The characters that count as East Asian for spacing: U+4E00–U+9FFF, U+3400–U+4DBF, U+3040–U+30FF
// (hiragana, katakana) and U+AC00–U+D7AF (Hangul syllables). Unlike is_cjk, supplementary and
// compatibility ideographs are left out.
bool is_spacing_cjk(char32_t c);

// The text with one U+0020 written at every boundary between a spacing character and an ASCII letter inside
// a whitespace-free token, except where the Latin stretch on the letter's side is address- or version-like,
// or the whole token is address-like.
std::string add_mixed_script_spaces(std::string_view text);

// Address-like: once closing punctuation (、。》’”！），：；？) is trimmed from the end, the text holds
// "://", begins with "www.", or is made only of address characters (ASCII letters and digits, # % & + - . / :
// = ?
// @ _ ~) with a last "." followed by 2 to 63 ASCII letters, digits or "-".
bool is_url_like(std::string_view text);

// Version-like: once closing punctuation is trimmed and one leading "v" or "V" dropped, at least two
// non-empty runs of ASCII digits joined by single dots (V2.0, 10.4.1, 3.5).
bool is_version_like(std::string_view text);

}  // namespace lexicon
