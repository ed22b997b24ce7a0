// The quality gate of translations and the text keys it and the spoken output rely on.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "polish/local_llm/translation.hpp"
#include "polish/translate_text/prompts.hpp"
#include "translation/translate/quality_gate.hpp"
#include "translation/translate/text_keys.hpp"

namespace translate {
namespace {

using namespace std::chrono_literals;

constexpr const char* ZH = "Chinese (Simplified)";
constexpr const char* EN = "English";

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TextKeysTest, SpokenAndComparisonKeys) {
  struct Case {
    const char* text;
    const char* spoken;
    const char* comparison;
  } cases[] = {
      {"Hello, World!", "helloworld", "HelloWorld"},
      {"hello world", "helloworld", "helloworld"},
      {"…！？,. ", "", "…"},  // the ellipsis is no mark the comparison drops
      {"你好，世界！", "你好世界", "你好世界"},
      {"(Hello) world", "helloworld", "Helloworld"},
      {"ÀÉ\u00a0x\u3000y", "àéxy", "ÀÉxy"},             // non-ASCII case and wide spaces
      {"《书》「引」『号』·、。", "书引号", "书引号"},  // the CJK marks go
      {"〈书〉", "书", "〈书〉"},                       // other CJK brackets stay in the comparison
      {"ＡＢ：；（）", "ａｂ", "ＡＢ"},                 // full-width letters are kept, as letters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(spoken_text_key(c.text), c.spoken);
    EXPECT_EQ(comparison_key(c.text), c.comparison);
  }
}

TEST(TextKeysTest, RecentSpeechKeepsTwoMinutes) {
  const runtime::TimePoint now = runtime::TimePoint{} + 1000s;
  std::deque<RecentSpeech> recent = {
      {"a", now - 121s}, {"b", now - 120s}, {"c", now - 119900ms}, {"d", now - 1s}, {"e", now},
  };
  prune_recent_speech(recent, now);
  std::vector<std::string> kept;
  for (const auto& r : recent) kept.push_back(r.key);
  EXPECT_EQ(kept, (std::vector<std::string>{"c", "d", "e"}));
}

TEST(TextKeysTest, WordsAndPieces) {
  EXPECT_EQ(words("The speaker's TONE, 2x!"),
            (std::vector<std::string>{"the", "speaker", "s", "tone", "2x"}));
  EXPECT_EQ(words("ÉCOLE 你好"), (std::vector<std::string>{"école", "你好"}));
  using Pieces = std::vector<std::vector<std::string>>;
  struct Case {
    const char* text;
    std::u32string_view separators;
    Pieces pieces;
  } cases[] = {
      {"a\u2026b\n\nc", ELLIPSIS_AND_LINE_FEED, {{"a"}, {"b"}, {"c"}}},
      {"\u2026one two\n", ELLIPSIS_AND_LINE_FEED, {{"one", "two"}}},
      {"Keep it. Say it.. !", FULL_STOP, {{"keep", "it"}, {"say", "it"}}},
      {"no separators here", FULL_STOP, {{"no", "separators", "here"}}},
      {"", FULL_STOP, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(word_pieces(c.text, c.separators), c.pieces);
  }
}

TEST(QualityGateChecksTest, Untranslated) {
  struct Case {
    const char* source;
    const char* output;
    bool untranslated;
  } cases[] = {
      {"Hello, world!", "hello world", true},  // equal after normalisation
      {"你好，世界", "你好世界。", true},
      {"ok", "ok then", false},  // a two-letter source only counts when equal
      {"ok", "OK!", true},
      {"abc", "xx abc yy", true},               // three letters contained
      {"I said hello to them", "hello", true},  // the output inside the source
      {"...", "...", false},                    // nothing left to compare
      {"你好", "Hello", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " / " + c.output);
    EXPECT_EQ(looks_untranslated(c.source, c.output), c.untranslated);
  }
}

TEST(QualityGateChecksTest, Truncated) {
  const std::string zh40 = repeat("我们今天讨论一下计划", 4);  // 40 Han characters, no sentence end
  const std::string six_ends = "One. Two. Three. Four. Five. Six.";
  struct Case {
    const char* name;
    std::string source;
    std::string output;
    bool truncated;
  } cases[] = {
      {"CJK into 20 Latin characters", zh40, std::string(20, 'a'), true},  // 0.8 × 40 = 32 > 20
      {"CJK into 32 Latin characters", zh40, std::string(32, 'a'), false},
      {"CJK into 12 CJK characters", zh40, repeat("好", 12), false},  // 0.3 × 40 = 12
      {"CJK into 11 CJK characters", zh40, repeat("好", 11), true},
      {"Latin into CJK", std::string(100, 'a'), repeat("好", 11), true},  // 0.12 × 100 = 12
      {"short source never", "too short", "", false},
      {"six ends into two", six_ends, "Uno, dos, tres, cuatro. Cinco, seis.", true},
      {"six ends into three", six_ends, "Uno, dos. Tres, cuatro. Cinco, seis.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_truncated(c.source, c.output), c.truncated);
  }
}

TEST(QualityGateChecksTest, WrongLanguage) {
  struct Case {
    const char* name;
    const char* source;
    const char* output;
    const char* first;
    const char* second;
    bool wrong;
  } cases[] = {
      {"English speech answered in English", "Let us meet at noon", "Let us meet at noon then", ZH, EN, true},
      {"English speech into Chinese", "Let us meet at noon", "我们中午见面吧", ZH, EN, false},
      {"Chinese speech into English", "我们中午见面吧", "Let us meet at noon", ZH, EN, false},
      {"two Latin-script languages", "Bonjour", "Bonjour tout le monde", EN, "French", false},
      {"Japanese target dominated by Han", "我们明天见面吧", "明日会議", "Japanese", ZH, false},
      {"mostly Chinese with too many Latin letters", "Let us meet", "我们中午见面吧 abcdef", ZH, EN, true},
      {"ten counted characters pass step five", "Let us meet", "我们中午见面 abcd", ZH, EN, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_wrong_language(c.source, c.output, c.first, c.second), c.wrong);
  }
}

TEST(QualityGateChecksTest, PromptEcho) {
  const std::string cloud = translation_system_prompt("今天开会", ZH, EN);
  struct Case {
    const char* name;
    const char* output;
    const char* source;
    bool echo;
  } cases[] = {
      {"rule 1 said back", "Output ONLY the English translation, nothing else.", "今天开会", true},
      {"rule 1 in the source too", "Output only the English translation, nothing else.",
       "output only the english translation nothing else", false},
      {"translate to a language", "Translate to Klingon: hello", "你好", true},
      {"do not add commentary", "Sure, I do not add commentary here", "好的", true},
      {"do not worry", "Do not worry about it", "别担心", false},
      {"eight words of the prompt", "copy every digit exactly and in order as Arabic numerals", "数字", true},
      {"a marker found in the prompt", "We keep proper nouns today", "我们", true},
      {"a plain translation", "The meeting is at three this afternoon.", "今天下午三点开会", false},
      {"never, but not from the prompt", "I never said that", "我从没说过", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(contains_prompt_echo(c.output, c.source, cloud), c.echo);
  }
}

TEST(QualityGateTest, FirstFailingCheckNamesTheModel) {
  const std::string cloud = translation_system_prompt("今天开会", ZH, EN);
  const std::string zh40 = repeat("我们今天讨论一下计划", 4);
  struct Case {
    const char* name;
    std::string source;
    std::string output;
    std::string error;  // empty: released
  } cases[] = {
      {"repetition loop", "今天开会", "abababababababababab", "m produced a degenerate repetition loop"},
      {"nine characters are no loop", "今天开会", "ababababa", ""},
      {"refusal", "今天开会", "I'm sorry, but I can't help with that request.", "m refused the request"},
      {"untranslated", "Hello there", "hello there!", "m returned the input untranslated"},
      {"truncated", zh40, "We discussed plans.", "m output looks truncated (in=40 chars, out=19 chars)"},
      {"wrong language", "Let us meet at noon", "See you at lunch then",
       "m produced wrong/mixed-language output"},
      {"echo", "今天开会", "Output ONLY the English translation, nothing else.",
       "translation echoed instructions"},
      {"passes", "今天开会", "We have a meeting today.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> released;
    auto r = release_checked_translation(c.source, c.output, "m", cloud, ZH, EN,
                                         [&](std::string_view t) { released.emplace_back(t); });
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(released, std::vector<std::string>{c.output});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_TRUE(released.empty());
    }
  }
  EXPECT_TRUE(release_checked_translation("今天开会", "We meet today.", "m", cloud, ZH, EN));
}

TEST(QualityGateTest, LocalInstructionsAreEchoedToo) {
  auto messages = local_llm::translation_messages("你好", EN);
  ASSERT_TRUE(messages);
  const std::string& local = messages->front().content;
  struct Case {
    const char* output;
    bool echo;
  } cases[] = {
      {"Translate the input into English.", true},
      {"Keep proper nouns as-is.", true},
      {"DO NOT explain or add commentary.", true},
      {"Hello.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(contains_prompt_echo(c.output, "你好", local), c.echo);
  }
}

}  // namespace
}  // namespace translate
