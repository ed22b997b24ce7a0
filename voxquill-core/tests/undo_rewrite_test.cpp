#include "voxquill/undo_rewrite.hpp"

#include <gtest/gtest.h>

namespace undo_rewrite {
namespace {

TEST(UndoRewriteTest, PlanSwapTrimsAndFollowsWhatIsShowing) {
  EXPECT_EQ(plan_swap({" Hello ", "Hello", false}), std::nullopt);
  EXPECT_EQ(plan_swap({"\u3000同样\n", "同样", true}), std::nullopt);

  std::optional<LastPasted> current = LastPasted{"teh cat", "The cat.", false};
  const LastPasted planned = *current;
  EXPECT_EQ(plan_swap(planned), (SwapPlan{"The cat.", "teh cat"}));
  ASSERT_TRUE(commit_swap(current, planned));
  EXPECT_TRUE(current->showing_raw);
  EXPECT_EQ(plan_swap(*current), (SwapPlan{"teh cat", "The cat."}));
  EXPECT_EQ(plan_swap({"  teh cat\n", " The cat. ", true}), (SwapPlan{"teh cat", "The cat."}));
}

TEST(UndoRewriteTest, CommitSwapOnlyFlipsThePlannedRecord) {
  const LastPasted planned{"teh cat", "The cat.", false};
  struct Case {
    const char* name;
    std::optional<LastPasted> current;
  } cases[] = {
      {"no record", std::nullopt},
      {"newer polished text", LastPasted{"teh cat", "The cat!", false}},
      {"newer raw text", LastPasted{"the cat", "The cat.", false}},
      {"already swapped", LastPasted{"teh cat", "The cat.", true}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = c.current;
    EXPECT_FALSE(commit_swap(c.current, planned));
    EXPECT_EQ(c.current, before);
  }
  std::optional<LastPasted> current = LastPasted{"teh cat", "The cat.", true};
  ASSERT_TRUE(commit_swap(current, *current));  // a swap back flips it again
  EXPECT_FALSE(current->showing_raw);
}

TEST(UndoRewriteTest, LocateShown) {
  struct Case {
    const char* name;
    std::string field;
    std::string shown;
    std::optional<size_t> near;
    std::optional<ByteRange> result;
  } cases[] = {
      {"two occurrences without near", "xx ab yy ab", "ab", std::nullopt, std::nullopt},
      {"near the end of the text", "xx ab yy ab", "ab", 11, ByteRange{9, 11}},
      {"near the first one's end", "xx ab yy ab", "ab", 5, ByteRange{3, 5}},
      {"near inside the first one", "xx ab yy ab", "ab", 4, ByteRange{3, 5}},
      {"equally far from both", "xx ab yy ab", "ab", 7, std::nullopt},
      {"one occurrence ignores near", "hello world", "world", 0, ByteRange{6, 11}},
      {"trimmed before the search", "say hi there", "  hi\n", std::nullopt, ByteRange{4, 6}},
      {"only whitespace", "a b", " \t ", std::nullopt, std::nullopt},
      {"not there", "abc", "x", 1, std::nullopt},
      {"overlapping occurrences", "aaa", "aa", std::nullopt, std::nullopt},
      {"overlapping, near the start", "aaa", "aa", 0, ByteRange{0, 2}},
      {"overlapping, near the end", "aaa", "aa", 3, ByteRange{1, 3}},
      {"overlapping, near the middle", "aaa", "aa", 2, std::nullopt},
      {"multi-byte text", "你好，你好世界", "你好世", std::nullopt, ByteRange{9, 18}},
      {"near beyond the text", "ab ab", "ab", 100, ByteRange{3, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(locate_shown(c.field, c.shown, c.near), c.result);
  }
}

TEST(UndoRewriteTest, LocateShownResumesAtTheNextCharacter) {
  // Each start counts once, and a match inside a multi-byte character is impossible for valid text.
  EXPECT_EQ(locate_shown("😀😀😀", "😀😀", 0), (ByteRange{0, 8}));
  EXPECT_EQ(locate_shown("😀😀😀", "😀😀", std::nullopt), std::nullopt);
  EXPECT_EQ(locate_shown("😀😀😀", "😀😀", 12), (ByteRange{4, 12}));
  // A long repetitive field is scanned in one pass.
  const std::string field(200000, 'a');
  EXPECT_EQ(locate_shown(field, std::string(1000, 'a') + "b", std::nullopt), std::nullopt);
  EXPECT_EQ(locate_shown(field + "b", std::string(1000, 'a') + "b", std::nullopt),
            (ByteRange{199000, 200001}));
}

TEST(UndoRewriteTest, Utf16Offsets) {
  const std::string text = "a😀b";  // 6 bytes, 4 UTF-16 units
  struct ByteCase {
    size_t byte;
    size_t units;
  } byte_cases[] = {{0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {5, 3}, {6, 4}, {7, 0}};
  for (const auto& c : byte_cases) {
    SCOPED_TRACE("byte " + std::to_string(c.byte));
    EXPECT_EQ(byte_to_utf16(text, c.byte), c.units);
  }
  struct UnitCase {
    size_t units;
    std::optional<size_t> byte;
  } unit_cases[] = {{0, 0}, {1, 1}, {2, std::nullopt}, {3, 5}, {4, 6}, {5, std::nullopt}};
  for (const auto& c : unit_cases) {
    SCOPED_TRACE("units " + std::to_string(c.units));
    EXPECT_EQ(utf16_to_byte(text, c.units), c.byte);
  }
  // Characters of every UTF-8 length round-trip.
  const std::string mixed = "xé中𠀀😀y";
  for (size_t b = 0; b <= mixed.size(); ++b) {
    const bool boundary = b == mixed.size() || (static_cast<unsigned char>(mixed[b]) & 0xC0) != 0x80;
    if (!boundary) continue;
    SCOPED_TRACE("mixed byte " + std::to_string(b));
    EXPECT_EQ(utf16_to_byte(mixed, byte_to_utf16(mixed, b)), b);
  }
  EXPECT_EQ(byte_to_utf16(mixed, mixed.size()), 8u);
  EXPECT_EQ(byte_to_utf16("", 0), 0u);
  EXPECT_EQ(utf16_to_byte("", 0), 0u);
  EXPECT_EQ(utf16_to_byte("", 1), std::nullopt);
}

TEST(UndoRewriteTest, RawAfterFix) {
  struct Case {
    const char* name;
    std::string raw;
    std::string shown;
    std::string span;
    std::string fix;
    std::string fixed_shown;
    std::string result;
  } cases[] = {
      {"span in both", "teh cat sat", "The cat sat.", "cat", "dog", "The dog sat.", "teh dog sat"},
      {"span twice in raw", "teh cat sat cat", "The cat sat.", "cat", "dog", "The dog sat.", "The dog sat."},
      {"span not in raw", "teh kat sat", "The cat sat.", "cat", "dog", "The dog sat.", "The dog sat."},
      {"span twice in shown", "teh cat sat", "The cat sat cat.", "cat", "dog", "The dog sat cat.",
       "The dog sat cat."},
      {"raw equals shown", "The cat sat.", "The cat sat.", "cat", "dog", "The dog sat.", "The dog sat."},
      {"span is trimmed", "我想去北井", "我想去北井。", " 北井 ", "北京", "我想去北京。", "我想去北京"},
      {"empty span", "abc", "abd", "", "x", "xabd", "xabd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raw_after_fix(c.raw, c.shown, c.span, c.fix, c.fixed_shown), c.result);
  }
}

}  // namespace
}  // namespace undo_rewrite
