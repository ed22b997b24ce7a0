#include "voxquill/script.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using script::Script;

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ScriptTest, DominantScript) {
  struct Case {
    std::string text;
    Script expected;
  } cases[] = {
      {"こんにちは世界", Script::Kana},
      {"Hello 世界", Script::Han},  // 2 of 7 letters
      {"12345", Script::Latin},
      {"", Script::Latin},
      {"。！？ 123", Script::Latin},
      {"Привет, мир", Script::Cyrillic},
      {"안녕하세요 world", Script::Hangul},
      {"\u1100\u1161 abcd", Script::Hangul},  // conjoining jamo count as Hangul (2 of 6)
      // Kana decides above 5% of the letters, even against a Han majority.
      {"あ" + repeat("a", 19), Script::Latin},  // exactly 5%
      {"あ" + repeat("a", 18), Script::Kana},
      {"東京の" + repeat("中", 10), Script::Kana},  // 1 of 13
      {"東京の" + repeat("中", 20), Script::Han},   // 1 of 23
      // The other classes need more than a quarter.
      {"中abc", Script::Latin},  // exactly 25%
      {"中中abcde", Script::Han},
      {"Дabc", Script::Latin},
      {"ДДabcde", Script::Cyrillic},
      // Hangul is tested before Han.
      {"한한중중", Script::Hangul},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(script::dominant_script(c.text), c.expected);
  }
}

TEST(ScriptTest, CjkRatioCountsEveryNonSpaceCharacter) {
  struct Case {
    std::string text;
    double ratio;
    bool predominantly;
  } cases[] = {
      {"", 0.0, false},
      {" \t\u3000 ", 0.0, false},
      {"中 a", 0.5, true},
      {"中，ab", 0.25, false},        // full-width punctuation counts, as non-CJK
      {"中中中abcdefg", 0.3, false},  // exactly 0.3 is not above it
      {"中中中中abcdef", 0.4, true},
      {"カ한", 1.0, true},
      {"\u1100a", 0.0, false},  // jamo are not in the CJK ranges here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(script::cjk_char_ratio(c.text), c.ratio);
    EXPECT_EQ(script::is_predominantly_cjk(c.text), c.predominantly);
  }
}

}  // namespace
