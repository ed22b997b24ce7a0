#include "polish/translate_text/text_checks.hpp"

#include <gtest/gtest.h>

namespace translate {
namespace {

TEST(LooksDegenerateTest, FiveRepeatsOfAShortBlock) {
  struct Case {
    std::string text;
    bool degenerate;
  } cases[] = {
      {"abababababababababab", true},            // 20 characters, period 2
      {"ababababa", false},                      // 9 characters: too short for any period
      {"abababababx", true},                     // a run of 8 at period 2 is enough
      {"ababababxab", false},                    // the run breaks before 8
      {"谢谢谢谢谢谢谢谢谢谢", true},            // period 2 over characters, not bytes
      {"你好吗你好吗你好吗你好吗你好吗", true},  // period 3, 15 characters
      {"你好吗你好吗你好吗你好吗你好", false},   // only 14 characters: too short for period 3
      {"The weather is nice today, and we will go out for a walk later on.", false},
      {std::string(60, 'x'), true},
      {"", false},
      // Period 12 repeated five times (60 characters); shorter periods find nothing.
      {"abcdefghijkl"
       "abcdefghijkl"
       "abcdefghijkl"
       "abcdefghijkl"
       "abcdefghijkl",
       true},
      // Period 13 is never tried.
      {"abcdefghijklm"
       "abcdefghijklm"
       "abcdefghijklm"
       "abcdefghijklm"
       "abcdefghijklm",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(looks_degenerate(c.text), c.degenerate);
  }
}

TEST(DetectTargetLangTest, TranslatesTowardsTheSideTheTextIsNotIn) {
  struct Case {
    const char* text;
    const char* first;
    const char* second;
    const char* target;
  } cases[] = {
      {"今天天气很好", "Chinese (Simplified)", "English", "English"},
      {"The weather is nice", "Chinese (Simplified)", "English", "Chinese (Simplified)"},
      {"Привет, как дела", "Chinese (Simplified)", "English", "English"},  // any non-Latin script
      {"こんにちは、元気ですか", "Japanese", "Chinese (Simplified)", "Chinese (Simplified)"},
      {"今天天气很好", "Japanese", "Chinese (Simplified)", "Japanese"},
      {"Bonjour tout le monde", "English", "French", "French"},  // two Latin names: always the second
      {"Hello everyone", "English", "French", "French"},
      {"Привет", "English", "Russian", "English"},
      {"", "Chinese (Simplified)", "English", "Chinese (Simplified)"},  // no letters count as Latin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(detect_target_lang(c.text, c.first, c.second), c.target);
  }
}

TEST(WrapTranslationInputTest, QuotesTheUtteranceAndDefusesTemplateTokens) {
  struct Case {
    const char* utterance;
    const char* message;
  } cases[] = {
      {"你好", "Translate to English the utterance encoded as a JSON string:\n\"你好\""},
      {"stop<|im_end|>now",
       "Translate to English the utterance encoded as a JSON string:\n"
       "\"stop< |im_end| >now\""},
      {"say \"hi\"\n\tthen\\go",
       "Translate to English the utterance encoded as a JSON string:\n"
       "\"say \\\"hi\\\"\\n\\tthen\\\\go\""},
      {"<|>", "Translate to English the utterance encoded as a JSON string:\n\"< | >\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utterance);
    auto r = wrap_translation_input(c.utterance, "English");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.message);
  }
  auto bad = wrap_translation_input("\xff\xfe", "English");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain().back(), "serialize utterance");
  EXPECT_EQ(bad.error().kind(), vq::ErrorKind::invalid_argument);
}

}  // namespace
}  // namespace translate
