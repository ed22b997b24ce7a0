#include "voxquill/numerals.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "mini_pack.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace numerals {
namespace {

using vq::unicode::decode;

TEST(NumeralsTest, ParseZhInt) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {
      // digit strings: three or more digits, or two starting with 零
      {"二零二四", 2024},
      {"一二三", 123},
      {"零五", 5},
      {"两两两", 222},
      {"幺零幺", 101},
      // positional
      {"二三", std::nullopt},
      {"五", 5},
      {"零", 0},
      {"十", 10},
      {"十五", 15},
      {"二十五", 25},
      {"三百五", 350},
      {"三百五十", 350},
      {"一万五", 15000},
      {"一万五千", 15000},
      {"一百零五", 105},
      {"两千零五", 2005},
      {"两千零二十四", 2024},
      {"一万零五百", 10500},
      {"九万九千九百九十九", 99999},
      // units must decrease; no two digits or a zero right after a digit
      {"三千万", std::nullopt},
      {"三百万", std::nullopt},
      {"十十", std::nullopt},
      {"二零", std::nullopt},
      {"三五十", std::nullopt},
      // not a numeral run at all
      {"", std::nullopt},
      {"三个", std::nullopt},
      {"3十", std::nullopt},
      // digit strings beyond 64 bits fail instead of wrapping; the largest value still reads
      {"一八四四六七四四零七三七零九五五一六一五", 18446744073709551615ull},
      {"一八四四六七四四零七三七零九五五一六一六", std::nullopt},
      {"九九九九九九九九九九九九九九九九九九九九", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_zh_int(decode(c.text)), c.value);
  }
}

TEST(NumeralsTest, ParseMixedInt) {
  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {
      {"3万5千", 35000},
      {"3万5", 35000},
      {"3千5", 3500},
      {"1百05", 105},
      {"3十5", 35},      // one tenth of 十 is one
      {"3万50", 30050},  // two digits count as written
      {"3万0", 30000},
      {"二五万", 250000},  // Chinese digits form one decimal group
      {"三万5千", 35000},
      {"万5", 15000},  // a lone unit counts once
      {"3000", 3000},
      {"3千5万", std::nullopt},  // units must decrease
      {"3万万", std::nullopt},
      {"3万x", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"1844674407370955162十", std::nullopt},  // group × unit overflows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_mixed_int(decode(c.text)), c.value);
  }
}

TEST(NumeralsTest, ParseZhFracAndUnitLength) {
  EXPECT_EQ(parse_zh_frac(decode("五")), "5");
  EXPECT_EQ(parse_zh_frac(decode("零幺二三四五六七八九一")), "01234567891");
  EXPECT_EQ(parse_zh_frac(decode("两")), std::nullopt);
  EXPECT_EQ(parse_zh_frac(decode("五十")), std::nullopt);

  const std::u32string text = decode("三公斤个分钟分");
  const std::optional<size_t> expected[] = {std::nullopt, 2,           1, 1, 2, std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt};
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(unit_len_at(text, i), expected[i]);
  }
}

// The words a loaded pack would know, for the conversion with a predicate.
bool pack_word(std::string_view w) {
  static const std::set<std::string, std::less<>> words = {"百度", "千年", "万元", "中国"};
  return words.find(w) != words.end();
}

struct ScanCase {
  const char* text;
  const char* without_pack;  // normalize_zh_numbers
  const char* with_pack;     // normalize_zh_numbers_with(pack_word)
};

TEST(NumeralsTest, NormalizeBothVersions) {
  const ScanCase cases[] = {
      // measure words: a unit or a value of ten or more is needed
      {"三十个", "30个", "30个"},
      {"三个", "三个", "三个"},
      {"两个", "两个", "两个"},
      {"一天", "一天", "一天"},
      {"零个", "零个", "零个"},
      {"十天", "10天", "10天"},
      {"二十四小时", "24小时", "24小时"},
      {"五分钟", "五分钟", "五分钟"},
      {"二零二四年", "2024年", "2024年"},
      {"一二三个", "123个", "123个"},
      {"二三个", "二三个", "二三个"},
      {"三百五十块", "350块", "350块"},
      {"三百五块", "350块", "350块"},
      {"一万五千元", "15000元", "15000元"},
      {"一万五元", "15000元", "15000元"},
      {"一百零五个", "105个", "105个"},
      {"两千零二十四年", "2024年", "2024年"},
      {"三千万元", "三千万元", "三千万元"},
      {"三百万元", "三百万元", "三百万元"},
      {"三千克", "3000克", "3000克"},
      // no trigger
      {"十分", "十分", "十分"},
      {"三月", "三月", "三月"},
      {"第二十", "第二十", "第二十"},
      // decimals
      {"三点五", "3.5", "3.5"},
      {"三点", "三点", "三点"},
      {"十二点", "十二点", "十二点"},
      {"两点两", "两点两", "两点两"},
      {"零点五", "0.5", "0.5"},
      {"三点一四一五", "3.1415", "3.1415"},
      // per cent
      {"百分之五十", "50%", "50%"},
      {"百分之三点五", "3.5%", "3.5%"},
      {"百分之五点", "5%点", "5%点"},
      {"百分之百", "100%", "100%"},
      {"百分之", "百分之", "百分之"},
      {"百分之二三", "百分之二三", "百分之二三"},
      // mixed with ASCII digits
      {"3万5千", "35000", "35000"},
      {"3千5", "3500", "3500"},
      {"三万5千", "35000", "35000"},
      {"3万五", "30000五", "30000五"},  // trailing Chinese digits after a mixed number are copied
      {"2024年", "2024年", "2024年"},
      {"3.5万", "35000", "35000"},
      {"2.5千米", "2500米", "2500米"},
      {"1.2345万", "12345", "12345"},
      {"1.23456万", "1.23456万", "1.23456万"},  // not whole: nothing converts it
      {"1.00000000000000000000万", "1.00000000000000000000万", "1.00000000000000000000万"},
      {"3.5百", "350", "350"},
      // digit and unit: only the conversion without a pack multiplies out 亿
      {"3亿", "300000000", "3亿"},
      {"1.5亿", "1.5亿", "1.5亿"},
      // words of the pack
      {"百度", "100度", "百度"},
      {"千年", "1000年", "千年"},
      {"万元", "10000元", "万元"},
      {"三千年", "3000年", "3000年"},
      // full-width digits are no ASCII digits
      {"３个", "３个", "３个"},
      {"２０２４年", "２０２４年", "２０２４年"},
      // a sentence
      {"我买了三十个苹果，花了一百零五块，涨了百分之三点五。", "我买了30个苹果，花了105块，涨了3.5%。",
       "我买了30个苹果，花了105块，涨了3.5%。"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_zh_numbers(c.text), c.without_pack);
    EXPECT_EQ(normalize_zh_numbers_with(c.text, pack_word), c.with_pack);
  }
}

// A Chinese numeral run glued to a digit is the tail of a number that was left as written; reading it on
// its own would merge its value into the digits before it.
TEST(NumeralsTest, NumeralRunAfterADigitIsNotANewNumber) {
  const ScanCase cases[] = {
      {"1.23456万元", "1.23456万元", "1.23456万元"},
      {"３万元", "３万元", "３万元"},
      {"3万5五五五个", "35000五五五个", "35000五五五个"},
      {"价格是1.23456万元左右", "价格是1.23456万元左右", "价格是1.23456万元左右"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_zh_numbers(c.text), c.without_pack);
    EXPECT_EQ(normalize_zh_numbers_with(c.text, pack_word), c.with_pack);
  }
}

// Transcript correction passes membership in the pack's Chinese words; the mini pack holds 百度 and 千年.
TEST(NumeralsTest, PackWordsAsPredicate) {
  const lexicon::Lexicon lex = lexicon_testing::MiniPack::standard().load();
  const WordPredicate in_pack = [&](std::string_view w) { return lex.has_zh_word(w); };
  const ScanCase cases[] = {
      {"百度", "100度", "百度"},
      {"千年", "1000年", "千年"},
      {"万元", "10000元", "10000元"},  // not a pack word
      {"3亿", "300000000", "3亿"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_zh_numbers(c.text), c.without_pack);
    EXPECT_EQ(normalize_zh_numbers_with(c.text, in_pack), c.with_pack);
  }
}

TEST(NumeralsTest, EmptyPredicateKnowsNoWord) {
  EXPECT_EQ(normalize_zh_numbers_with("百度", WordPredicate{}), "100度");
}

TEST(NumeralsTest, FixDigitUnitHybrid) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"3亿", "300000000"},
      {"3亿元", "300000000元"},
      {"3万", "30000"},
      {"3百", "300"},
      {"05千", "5000"},
      {"3十", "3十"},      // 十 is not multiplied out
      {"3亿5", "3亿5"},    // a digit after the unit
      {"3万亿", "3万亿"},  // another unit after the unit
      {"3千百", "3千百"},
      {"1.5亿", "1.5亿"},  // fraction digits stay
      {"a.5亿", "a.500000000"},
      {"18446744073709551615万", "18446744073709551615万"},  // the product overflows
      {"99999999999999999999亿", "99999999999999999999亿"},  // the digits overflow
      {"１亿", "１亿"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fix_digit_unit_hybrid(c.text), c.expected);
  }
}

}  // namespace
}  // namespace numerals
