#include "dictation/learning/word_tests.hpp"

#include <gtest/gtest.h>

namespace learning {
namespace {

lexicon::Lexicon pack_with(std::vector<std::string> zh_lines) {
  lexicon::Lexicon lex;
  lexicon::add_zh_lines(lex, zh_lines);
  return lex;
}

TEST(LearningWordTestsTest, WordsAreLearnedOnlyWhenALoadedPackDoesNotKnowThem) {
  const lexicon::Lexicon knows = pack_with({"张山\t120\tzhang'shan\tnr"});
  const lexicon::Lexicon other = pack_with({"世界\t120\tshi'jie\tn"});
  const learn::Replacement misheard{"张山", "张三", true};
  const auto never_confusable = [](char32_t, char32_t) { return false; };
  struct Case {
    const char* name;
    const lexicon::Lexicon* lex;
    bool learned;
  };
  for (const Case& c : {Case{"no pack", nullptr, false}, Case{"pack knows the word", &knows, false},
                        Case{"pack does not know the word", &other, true}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(learn_word_test(c.lex)("张山"), c.learned);
    EXPECT_EQ(misheard.worth_learning(learn_word_test(c.lex), never_confusable), c.learned);
  }
}

TEST(LearningWordTestsTest, NamesGetRulesOnlyWhenALoadedPackDoesNotKnowThem) {
  const lexicon::Lexicon knows = pack_with({"张三丰\t120\tzhang'san'feng\tnr"});
  const lexicon::Lexicon other = pack_with({"世界\t120\tshi'jie\tn"});
  const learn::Replacement name{"张三丰", "Zhang Sanfeng", true};
  struct Case {
    const char* name;
    const lexicon::Lexicon* lex;
    bool known;
  };
  for (const Case& c :
       {Case{"no pack: every name counts as known", nullptr, true}, Case{"pack knows the name", &knows, true},
        Case{"pack does not know the name", &other, false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(known_name_test(c.lex)("张三丰"), c.known);
    EXPECT_EQ(name.worth_a_rule(known_name_test(c.lex)), !c.known);
  }
}

}  // namespace
}  // namespace learning
