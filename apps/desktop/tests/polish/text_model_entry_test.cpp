// The on-device text-model entry points where the system has no such facility: availability, a polish that
// returns its input, the translation's direction line; and the reply checks of a model polish.
#include <gtest/gtest.h>

#include <memory>

#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "polish/reply_gate/reply_gate.hpp"
#include "text_model_entry.hpp"
#include "voxquill_native.h"

namespace {

using native::collapseDoubledPunct;
using native::extractPolished;

std::string take(char* s) {
  std::unique_ptr<char, void (*)(char*)> owner(s, pl_string_free);
  return s ? std::string(s) : std::string("<null>");
}

TEST(TextModelEntry, NoFacilityMeansInputBack) {
  EXPECT_EQ(fm_availability(), 4);
  EXPECT_EQ(at_availability(), 4);
  for (const char* t : {"   ", "", "今天天气很好", "a\nb  "}) EXPECT_EQ(take(fm_polish(t)), t);
  EXPECT_EQ(fm_polish(nullptr), nullptr);
  EXPECT_EQ(at_translate(nullptr, "zh-CN", "en-US"), nullptr);
}

TEST(TextModelEntry, TranslateWritesItsDirectionAndReturnsTheText) {
  platform::reset_current_for_tests();
  auto sim = platform::make_sim_platform();
  sim->sim_language_recognizer().set_answer("Good morning everyone", "en");
  ASSERT_TRUE(platform::install(std::move(sim)));
  testing::internal::CaptureStderr();
  EXPECT_EQ(take(at_translate("Good morning everyone", "zh-CN", "en-US")), "Good morning everyone");
  EXPECT_EQ(take(at_translate("  \n", "zh-CN", "en-US")), "  \n");  // blank: no line
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[at_translate] detected=en → translate en-US→zh-CN (falling back to OpenAI — headless "
            "TranslationSession not yet wired)\n");
  platform::reset_current_for_tests();

  struct Case {
    std::optional<std::string> detected;
    std::string a, b, base, source, target;
  };
  const std::vector<Case> cases = {
      {"zh", "zh-CN", "en-US", "zh", "zh-CN", "en-US"},      {"en", "zh-CN", "en-US", "en", "en-US", "zh-CN"},
      {"ja", "zh-CN", "en-US", "ja", "zh-CN", "en-US"},  // neither side: a → b
      {std::nullopt, "en", "zh", "en", "en", "zh"},      // nothing detected counts as a
      {"zh-Hant", "en-US", "zh-TW", "zh", "zh-TW", "en-US"},
  };
  for (const auto& c : cases) {
    const auto d = native::translate_direction(c.detected, c.a, c.b);
    EXPECT_EQ(d.detected, c.base);
    EXPECT_EQ(d.source, c.source);
    EXPECT_EQ(d.target, c.target);
  }
}

TEST(TextModelEntry, CollapseDoubledPunctuation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"好，。", "好。"}, {"好。，", "好。"},     {"ok?!", "ok!"},        {"嗯，，对", "嗯，对"},
      {"a.?", "a."},      {"是；：的", "是；的"}, {"a, b. c", "a, b. c"}, {"?!.", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(collapseDoubledPunct(in), want) << in;
}

TEST(TextModelEntry, ExtractPolishedRules) {
  const std::string ten = "abcdefghij";  // n = 10
  struct Case {
    std::string reply, original;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"今天天气很好。", "今天天气很好", "今天天气很好。"},
      // Answer prefixes, whatever follows.
      {"好的，今天天气很好", "今天天气很好", std::nullopt},
      {"Sure, abcdefghij", ten, std::nullopt},
      {"Here's abcdefghij", ten, std::nullopt},
      {"Could you abcdefghij", ten, std::nullopt},
      // Lengths: up to max(3n, 32); at least n/2 from n = 8; never empty.
      {ten + "abcdefghijabcdefghijab", ten, ten + "abcdefghijabcdefghijab"},  // 32
      {ten + "abcdefghijabcdefghijabc", ten, std::nullopt},                   // 33
      {"abcd", ten, std::nullopt},
      {"abcde", ten, std::nullopt},  // keeps too few of the transcript's characters
      {"abcdabcd", "abcdabcdabcdabcd", "abcdabcd"},
      {"abcdabc", "abcdabcdabcdabcd", std::nullopt},
      {"", "abc", std::nullopt},
      // Overlap of distinct characters (punctuation and spaces not counted) below 0.75.
      {"abcxyz", "abcdef", std::nullopt},
      {"abcdez", "abcdef", "abcdez"},
      {"a, b. c", "a b c", "a, b. c"},
      // Leading marks go, doubled ones collapse, then trim.
      {"，。你好世界，，", "你好世界", "你好世界，"},
      {"。", "好", std::nullopt},
      // Fences: a language tag of up to 15 characters without spaces is dropped.
      {"```text\n今天天气很好。\n```", "今天天气很好", "今天天气很好。"},
      {"```abcdefghijklmno\nhello world\n```", "hello world", "hello world"},
      {"```abcdefghijklmnop\nhello world\n```", "hello world", "abcdefghijklmnop\nhello world"},  // 16: kept
      {"```a b\nhello world\n```", "hello world", "a b\nhello world"},
      {"```hello world```", "hello world", "hello world"},
      {"note ```hello world", "note hello world", "note ```hello world"},  // no second fence
  };
  for (const auto& c : cases) EXPECT_EQ(extractPolished(c.reply, c.original), c.want) << c.reply;
  EXPECT_EQ(reply_gate::REPLY_OPENERS.size(), 30u);
}

}  // namespace
