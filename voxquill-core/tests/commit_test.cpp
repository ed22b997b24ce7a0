#include "voxquill/commit.hpp"

#include <gtest/gtest.h>

#include "voxquill/unicode.hpp"

namespace commit {
namespace {

TEST(CommitTest, CoreCount) {
  EXPECT_EQ(core_count(""), 0u);
  EXPECT_EQ(core_count("Hello, world!"), 10u);
  EXPECT_EQ(core_count("你好，世界。"), 4u);
  EXPECT_EQ(core_count("3 cats 😀"), 5u);
}

TEST(CommitTest, CommonPrefixChars) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;
  } cases[] = {
      {"你好，世界", "你好,世间", 4},  // the two commas agree
      {"abc", "ABD", 2},
      {"a.b", "a？b", 3},  // any two agreeing marks agree
      {"a-b", "a.b", 1},   // a hyphen is not an agreeing mark
      {"abc", "ab", 2},
      {"", "abc", 0},
      {"é", "É", 0},    // only ASCII letters fold
      {"😀x", "😀y", 1},  // counted in characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    EXPECT_EQ(common_prefix_chars(c.a, c.b), c.n);
  }
}

TEST(CommitTest, DigitWord) {
  EXPECT_EQ(digit_word("zero"), '0');
  EXPECT_EQ(digit_word("Seven"), '7');
  EXPECT_EQ(digit_word("NINE"), '9');
  EXPECT_EQ(digit_word("seventeen"), std::nullopt);
  EXPECT_EQ(digit_word("on"), std::nullopt);
  EXPECT_EQ(digit_word(""), std::nullopt);
  EXPECT_EQ(digit_word(" one"), std::nullopt);
}

TEST(CommitTest, DigitHoldback) {
  struct Case {
    std::string text;
    size_t n;
    size_t result;
  } cases[] = {
      {"I have 3 cats", 13, 13},
      {"I have 3", 8, 6},
      {"I have 3 cats", 8, 6},  // only the first n characters count
      {"call me at 5 5 5", 16, 10},
      {"one, two, three", 15, 0},
      {"the phone", 9, 9},  // "phone" is not a digit word
      {"pay 1,000.50", 12, 3},
      // Separators are stepped over only on the way to a number (this row held back to 5 before).
      {"hello, ", 7, 7},
      {"Done.", 5, 5},
      {"你好，", 3, 3},
      {"three cats.", 11, 11},
      {"room 12. ", 9, 4},
      {"item seven, ", 12, 4},
      {"第12", 3, 1},
      {"价格是12、", 6, 3},
      {"abc", 99, 3},  // n past the end
      {"", 5, 0},
      {"item seven", 10, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.n));
    EXPECT_EQ(digit_holdback(c.text, c.n), c.result);
  }
}

TEST(CommitTest, TryAdvance) {
  struct Case {
    const char* name;
    std::string older;
    std::string locked;
    std::string newer;
    std::optional<std::string> result;
  } cases[] = {
      {"stable growth", "hello world how", "hello", "hello world how are", "hello world how"},
      {"first lock from nothing", "good morning every", "", "good morning everyone", "good morning every"},
      {"held-back number", "call me at 5 5", "call", "call me at 5 5 5", "call me at"},
      {"no progress in core characters", "hello wor", "hello world", "hello world again", std::nullopt},
      {"newer rewrote the locked text", "hallo world", "hello", "hallo world now", std::nullopt},
      {"trailing spaces are not progress", "hello  x", "hello", "hello  y", std::nullopt},
      {"only whitespace after the locked length", "abcd\t\tzz", "a,b,c", "abcd\t\tyy", std::nullopt},
      {"stable part shorter than the locked text", "abcz", "a,,,,,,b", "abcy", std::nullopt},
      {"something after the locked length", "abcd\tezz", "a,b,c", "abcd\teyy", "abcd\te"},
      {"punctuation change agrees", "你好，世界今天", "你好", "你好。世界今天很好", "你好。世界今天"},
      {"case change agrees", "Hello World there", "hello", "hello world there now", "hello world there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(try_advance(c.older, c.locked, c.newer), c.result);
  }
}

TEST(CommitTest, EndsSentence) {
  struct Case {
    std::string text;
    bool result;
  } cases[] = {
      {"Version 3.", false}, {"好的。  ", true}, {"", false},     {"   ", false},       {"Done.", true},
      {".", true},           {"Really?", true},  {"Wait…", true}, {"好！\n", true},     {"什么？", true},
      {"Hi!", true},         {"hello", false},   {"a,", false},   {"end.\u3000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ends_sentence(c.text), c.result);
  }
}

TEST(CommitTest, EndsSentenceAt) {
  struct Case {
    std::string text;
    size_t n;
    bool result;
  } cases[] = {
      {"1.5", 2, false},   // after a digit
      {"e.g.", 2, false},  // a letter follows
      {"e.g.", 4, false},  // the token holds another "."
      {"Done. Next", 5, true},
      {"Done.", 5, true},
      {"U.S. army", 4, false},
      {"a.", 2, true},
      {".", 1, true},  // start of the text
      {"好的。然后", 9, true},
      {"Hi!x", 3, true},  // terminators other than "." end a sentence whatever follows
      {"abc", 0, false},
      {"abc", 2, false},
      {"这是 test. ok", 12, true},
      {"这是test. ok", 11, true},  // a non-ASCII character stops the token walk
      {"x.5 y", 2, false},         // a digit follows
      {"end.", 99, false},         // past the end
      {"好.", 1, false},           // inside a character
      {"tab\there.", 9, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " @ " + std::to_string(c.n));
    EXPECT_EQ(ends_sentence_at(c.text, c.n), c.result);
  }
}

}  // namespace
}  // namespace commit
