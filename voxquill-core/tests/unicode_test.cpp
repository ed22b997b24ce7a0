#include "voxquill/unicode.hpp"

#include <gtest/gtest.h>

#include "voxquill/sentence_marks.hpp"

namespace vq::unicode {
namespace {

TEST(UnicodeTest, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"中文😀", true},
      {"\xC0\xAF", false},          // overlong '/'
      {"\xE0\x80\xAF", false},      // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE4\xB8", false},          // truncated
      {"a\x80", false},             // lone continuation
      {"\xFF", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  }
}

TEST(UnicodeTest, DecodeEncodeRoundTripAndReplacement) {
  const std::string text = "a中😀é";
  const auto chars = decode(text);
  ASSERT_EQ(chars, (std::u32string{U'a', U'中', U'😀', U'é'}));
  EXPECT_EQ(encode(chars), text);
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(char_count(text), 4u);
}

TEST(UnicodeTest, OffsetsAcrossByteCharAndUtf16) {
  const std::string text = "a中😀b";  // bytes: 1,3,4,1; utf16: 1,1,2,1
  EXPECT_EQ(char_to_byte(text, 2), 4u);
  EXPECT_EQ(char_to_byte(text, 99), text.size());
  EXPECT_EQ(byte_to_char(text, 4), 2u);
  EXPECT_EQ(byte_to_char(text, 5), 2u);  // inside the emoji
  EXPECT_EQ(utf16_length(text), 5u);
  EXPECT_EQ(byte_to_utf16(text, 8), 4u);
  EXPECT_EQ(utf16_to_byte(text, 4), 8u);
  EXPECT_EQ(utf16_to_byte(text, 3), std::nullopt);  // between the two halves of a surrogate pair
  EXPECT_EQ(utf16_to_byte(text, 6), std::nullopt);
  EXPECT_TRUE(is_char_boundary(text, 4));
  EXPECT_FALSE(is_char_boundary(text, 5));
  EXPECT_EQ(prefix_chars(text, 2), "a中");
  EXPECT_EQ(suffix_from_char(text, 3), "b");
}

TEST(UnicodeTest, Properties) {
  EXPECT_TRUE(is_white_space(U'\u3000'));  // ideographic space
  EXPECT_TRUE(is_white_space(U'\u0085'));
  EXPECT_FALSE(is_white_space(U'\u200B'));  // zero-width space is not White_Space
  EXPECT_TRUE(is_alphabetic(U'中'));
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_FALSE(is_alphabetic(U'5'));
  EXPECT_TRUE(is_numeric(U'5'));
  EXPECT_TRUE(is_numeric(U'Ⅻ'));    // Nl
  EXPECT_TRUE(is_numeric(U'½'));    // No
  EXPECT_FALSE(is_numeric(U'五'));  // Lo, not numeric
  EXPECT_EQ(category(U'，'), Category::Po);
  EXPECT_EQ(category(U'「'), Category::Ps);
  EXPECT_TRUE(is_punctuation(U'。'));
  EXPECT_TRUE(is_symbol(U'+'));
  EXPECT_TRUE(is_control(U'\n'));
}

TEST(UnicodeTest, CaseMappingAndFolding) {
  EXPECT_EQ(to_lower("HELLO Wörld"), "hello wörld");
  EXPECT_EQ(to_lower("İ"), "i\u0307");  // full mapping, two characters
  EXPECT_EQ(to_lower("ΟΔΟΣ"), "οδος");  // final sigma in context
  EXPECT_EQ(to_lower(U'Σ'), std::u32string(U"σ"));
  EXPECT_EQ(ascii_lower("ÀBC"), "Àbc");
  EXPECT_TRUE(eq_ignore_ascii_case("OpenAI", "openai"));
  EXPECT_FALSE(eq_ignore_ascii_case("É", "é"));  // only A–Z fold
  EXPECT_FALSE(eq_ignore_ascii_case("ab", "abc"));
}

TEST(UnicodeTest, SentenceMarksBetweenAsciiAndFullWidth) {
  const std::u32string ascii = U"!,.:;?";
  const std::u32string wide = U"！，。：；？";
  for (size_t i = 0; i < ascii.size(); ++i) {
    EXPECT_EQ(full_width_mark(ascii[i]), wide[i]);
    EXPECT_EQ(ascii_mark(wide[i]), ascii[i]);
  }
  EXPECT_EQ(ascii_mark(U'、'), U',');
  for (char32_t other : {U'a', U'、', U'…', U'，'}) EXPECT_EQ(full_width_mark(other), std::nullopt);
  for (char32_t other : {U'a', U',', U'…', U'《'}) EXPECT_EQ(ascii_mark(other), 0u);
}

TEST(UnicodeTest, TrimmingUsesWhiteSpace) {
  EXPECT_EQ(trim("\u3000 hi\t\n"), "hi");
  EXPECT_EQ(trim_start("  x "), "x ");
  EXPECT_EQ(trim_end("  x \u00A0"), "  x");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim(" \u3000 "), "");
  EXPECT_EQ(trim_ascii("\u3000x "), "\u3000x");
  auto parts = split_whitespace(" a  中文\u3000b ");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[1], "中文");
}

}  // namespace
}  // namespace vq::unicode
