// Script detection for live translation: which writing system a text is mostly in, and how much of it is
// CJK (ideographs, kana, Hangul). Used to tell the two sides of a language pair apart, to spot a translation
// in the wrong language and to pick length ratios. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace script {

enum class Script : uint8_t {
  Han = 0,
  Kana = 1,
  Hangul = 2,
  Cyrillic = 3,
  // Also the answer for a text without any recognisable letter.
  Latin = 4,
};

// The share of CJK characters (U+4E00–U+9FFF, U+3400–U+4DBF, U+3040–U+30FF, U+AC00–U+D7AF) among the
// characters that are not White_Space; 0.0 when there are none.
double cjk_char_ratio(std::string_view text);

// cjk_char_ratio(text) > 0.3.
bool is_predominantly_cjk(std::string_view text);

// The script of the text by letter counts: any noticeable kana (over 5%) makes it Kana; otherwise Hangul,
// Han or Cyrillic when that class exceeds a quarter of the letters, in that order; else Latin.
Script dominant_script(std::string_view text);

// Two pieces of one transcript joined: an empty side yields the other; one space goes between them only when
// the first ends and the second begins with an ASCII letter or digit ("hi" + "hi" gives "hi hi", "你好" +
// "hi" gives "你好hi"); spaces already there stay.
std::string join_pieces(std::string_view a, std::string_view b);

}  // namespace script
