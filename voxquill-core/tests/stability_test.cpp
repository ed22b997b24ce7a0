#include "voxquill/stability.hpp"

#include <gtest/gtest.h>

namespace stability {
namespace {

TEST(StabilityTest, CoreCharacters) {
  struct Case {
    char32_t c;
    bool core;
  } cases[] = {
      {U'a', true},       {U'Z', true},  {U'7', true},  {U'中', true}, {U'あ', true},  {U'한', true},
      {U'é', true},       {U'½', true},  {U'Ⅻ', true},  {U',', false}, {U'。', false}, {U' ', false},
      {U'\u3000', false}, {U'+', false}, {U'😀', false}, {U'_', false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.c));
    EXPECT_EQ(is_core_char(c.c), c.core);
  }
}

TEST(StabilityTest, CoreStartsWithIgnoresPunctuationSpacesAndAsciiCase) {
  struct Case {
    const char* text;
    const char* prefix;
    bool result;
  } cases[] = {
      {"Hello, world!", "hello world", true},
      {"Hello", "Hello there", false},  // the text runs out of core characters
      {"anything", "", true},
      {"anything", ",.!? 。", true},
      {"", "", true},
      {"", "a", false},
      {"你好，世界", "你好世", true},
      {"你好，世界", "你们", false},
      {"ÉCOLE", "école", false},  // only ASCII letters fold
      {"abc", "abd", false},
      {"a-b-c", "abc", true},
      {"abc", "a b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.prefix);
    EXPECT_EQ(core_starts_with(c.text, c.prefix), c.result);
  }
}

TEST(StabilityTest, StripPrevOverlap) {
  struct Case {
    std::string prev;
    std::string next;
    std::string result;
  } cases[] = {
      {"我们今天讨论", "今天讨论的问题", "的问题"},
      {"see you at the", "at the station", "station"},  // leading space after the cut is dropped
      {"abcx", "xyz", "xyz"},                           // one shared character is never cut
      {"abc", "abc", ""},                               // the whole next text repeats
      {"", "abc", "abc"},
      {"abc", "", ""},
      {"ab", "ba", "ba"},
      {"Hello", "hello world", "hello world"},  // exact comparison, case counts
      {"x 😀😀", "😀😀 y", "y"},                    // characters, not bytes
      // The longest overlap wins over a shorter one.
      {"aXaXa", "aXaXa!", "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prev + " | " + c.next);
    EXPECT_EQ(strip_prev_overlap(c.prev, c.next), c.result);
  }
}

TEST(StabilityTest, StripPrevOverlapLooksAtMostTwentyFourCharacters) {
  const std::string run24 = "abcdefghijklmnopqrstuvwx";  // 24 distinct characters
  EXPECT_EQ(strip_prev_overlap("0" + run24, run24 + " tail"), "tail");
  const std::string run25 = run24 + "y";
  EXPECT_EQ(strip_prev_overlap("0" + run25, run25 + " tail"), run25 + " tail");
}

}  // namespace
}  // namespace stability
