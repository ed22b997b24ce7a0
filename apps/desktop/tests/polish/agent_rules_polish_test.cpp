#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "polish/agent/rules_polish.hpp"

namespace {

struct Case {
  std::string in;
  std::string out;
};

TEST(RulesPolish, FinishesEveryText) {
  const std::vector<Case> cases{
      {"", ""},
      {"   \n  ", ""},
      {"你好world", "你好 world."},
      {"我很好", "我很好\u3002"},
      {"Hello, world", "Hello, world."},
      {"我很好,", "我很好\uFF0C"},
      {"我很好.", "我很好\u3002"},
      {"真的吗?", "真的吗\uFF1F"},
      {"他说\u201C好\u201D", "他说\u201C好\u201D"},
      {"括号\uFF08", "括号\uFF08"},
      {"好的,明白", "好的\uFF0C明白\u3002"},
      {"今天用了React很好", "今天用了 React 很好\u3002"},
      // Each sentence is judged on its own: the Latin one keeps its ASCII marks, the Chinese one does not.
      {"Hello. 你好,世界", "Hello. 你好\uFF0C世界\u3002"},
      {"OK, 好", "OK, 好\u3002"},
      {"  my number is 5 5 5 1 2 3 4  ", "my number is 5551234."},
      {"Done!", "Done!"},
      {"第一行\n第二行", "第一行\n第二行\u3002"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules_polish::polish(c.in), c.out) << c.in;
  }
}

TEST(RulesPolish, NormalizeSegment) {
  const std::vector<Case> cases{
      {"OK, 好", "OK, 好"},             // two letters, one ideograph: Latin rules
      {"好的,明白", "好的\uFF0C明白"},  // the comma between ideographs
      {"a,好好", "a\uFF0C好好"},        // next to an ideograph on one side is enough
      {"好 , 的", "好 , 的"},           // not next to an ideograph
      {"12,34.", "12,34."},             // digits and punctuation only
      {"你好!吗?对:是;的.", "你好\uFF01吗\uFF1F对\uFF1A是\uFF1B的\u3002"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules_polish::normalize_segment(c.in), c.out) << c.in;
  }
}

TEST(RulesPolish, NormalizeSpokenDigits) {
  const std::vector<Case> cases{
      {"12 34 56", "12 34 56"},  // only single digits join
      {"sales in 2019, 2020, 2021 rose", "sales in 2019, 2020, 2021 rose"},
      {"steps 1, 2, 3.", "steps 1, 2, 3."},  // a comma separates numbers
      {"five five five one two three four", "5551234"},
      {"call 5 5 5, then", "call 555, then"},
      {"1 2 34", "1 2 34"},
      {"3 apples", "3 apples"},
      {"1,234", "1,234"},
      {"12,345,678", "12,345,678"},
      {"1234,567", "1234567"},  // a first group of four is no grouped number
      {"1,2,3", "123"},
      {"a1,b2", "a1b2"},
      {"world,next", "world,next"},  // a comma between words stays
      {"Hello world,next thing.", "Hello world,next thing."},
      {"3,apples", "3,apples"},
      {"1,,2", "1,,2"},  // an empty part keeps the commas
      {"Two5", "25"},
      {"SEVEN8", "78"},
      {"seven", "seven"},
      {"two 3", "23"},
      {"SEVEN 8", "78"},
      {"two three", "two three"},
      {"2 3", "2 3"},
      {"one", "one"},
      {"nine nine nine", "999"},
      {"1, 2, 3.", "1, 2, 3."},
      {"call 5 5 5. then 1 2", "call 555. then 1 2"},  // a full stop ends a run
      {"a  b", "a  b"},
      {"1  2  3", "1  2  3"},  // empty tokens break runs and survive the join
      {"my number is 5 5 5 1 2 3 4", "my number is 5551234"},
      {"(5) and", "(5) and"},
      {"\u201CTwo5\u201D", "\u201C25\u201D"},  // prefix and suffix stay around the core
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules_polish::normalize_spoken_digits(c.in), c.out) << c.in;
  }
}

}  // namespace
