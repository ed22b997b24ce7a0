#include "voxquill/interp.hpp"

#include <gtest/gtest.h>

#include <string>

namespace interp {
namespace {

using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

Duration ms(int64_t n) { return milliseconds(n); }

// Ticks `text` now and once more when it has been seen for the stable time, so that it locks.
TickText lock(InterpSegmenter& seg, const std::string& text, Duration at) {
  seg.tick_text(text, at);
  return seg.tick_text(text, at + seg.stable_after);
}

// ---- tick: history and locking ----------------------------------------------------------------------------

TEST(InterpTickTest, RepeatedPartialIsOneEntryAndLocksOnlyWhenSeenLongEnough) {
  InterpSegmenter seg;
  EXPECT_EQ(seg.tick_text("hello world", ms(1'000)), (TickText{{}, ""}));
  EXPECT_EQ(seg.tick_text("hello world", ms(1'100)).stable, "");
  EXPECT_EQ(seg.tick_text("hello world", ms(1'599)).stable, "");
  ASSERT_EQ(seg.history().size(), 1u);
  EXPECT_EQ(seg.history().front().time, ms(1'000));
  EXPECT_EQ(seg.locked(), "");
  // At exactly 0.6 s after its first sighting the partial counts as seen long enough.
  EXPECT_EQ(seg.tick_text("hello world", ms(1'600)), (TickText{{}, "hello world"}));
  EXPECT_EQ(seg.locked(), "hello world");
  EXPECT_EQ(seg.history().size(), 1u);
}

TEST(InterpTickTest, CutoffStopsAtTheSessionStart) {
  // Before 0.6 s into the session the cutoff is the session start itself, so a partial seen at time 0
  // already counts as old enough; a later one does not.
  InterpSegmenter seg;
  seg.tick_text("hello", ms(0));
  EXPECT_EQ(seg.tick_text("hello world", ms(300)).stable, "hello");
  InterpSegmenter later;
  later.tick_text("hello", ms(1));
  EXPECT_EQ(later.tick_text("hello world", ms(300)).stable, "");
}

TEST(InterpTickTest, HistoryKeepsTheNewestPartialOlderThanTheStableTime) {
  InterpSegmenter seg;
  const std::pair<int, std::string> ticks[] = {
      {0, "we"}, {200, "we go"}, {400, "we go to"}, {700, "we go to the"}};
  for (const auto& [t, text] : ticks) seg.tick_text(text, ms(t));
  // At 0.9 s the cutoff is 0.3 s: the partial of 0.2 s is the newest one at or before it; the one of 0 s
  // goes.
  seg.tick_text("we go to the park", ms(900));
  std::vector<int64_t> times;
  for (const auto& seen : seg.history())
    times.push_back(std::chrono::duration_cast<milliseconds>(seen.time).count());
  EXPECT_EQ(times, (std::vector<int64_t>{200, 400, 700, 900}));
  // What agreed with the partial of 0.2 s is locked.
  EXPECT_EQ(seg.locked(), "we go");
}

TEST(InterpTickTest, RewrittenCoreCharacterLeavesLockedTextAlone) {
  InterpSegmenter seg;
  lock(seg, "我们今天讨论", ms(0));
  ASSERT_EQ(seg.locked(), "我们今天讨论");
  const auto tick = lock(seg, "我们明天讨论一下问题", ms(1'000));
  EXPECT_EQ(seg.locked(), "我们今天讨论");
  EXPECT_EQ(tick.stable, "我们今天讨论");
  // A partial that continues the locked text advances it again.
  lock(seg, "我们今天讨论一下问题", ms(2'000));
  EXPECT_EQ(seg.locked(), "我们今天讨论一下问题");
}

// ---- tick: sentence cutting ----------------------------------------------------------------------------

TEST(InterpTickTest, CutsSentencesOutOfTheLockedText) {
  const auto cjk = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "字";
    return out;
  };
  const std::string cjk30 = cjk(30);
  const std::string cjk29 = cjk(29);
  struct Case {
    std::string locked;
    Strings sentences;
    std::string stable;
  } cases[] = {
      {"你好。今天天气不错", {"你好。"}, "今天天气不错"},
      // Fewer than two core characters after the end: the sentence may still change.
      {"你好。今", {}, "你好。今"},
      {"你好。", {}, "你好。"},
      {"价格是3.5元。好的", {"价格是3.5元。"}, "好的"},
      {"Version 2. Next", {"Version 2."}, " Next"},
      {"Hi there. How are you? Fine", {"Hi there.", "How are you?"}, " Fine"},
      // Closers after the terminator belong to the sentence.
      {"他说：“好。”然后走了", {"他说：“好。”"}, "然后走了"},
      {"Wait... what?! OK then", {"Wait...", "what?!"}, " OK then"},
      // A clause mark ends a piece only after 30 core characters of the segment.
      {"它很好，我们走吧", {}, "它很好，我们走吧"},
      {cjk30 + "，我们走吧", {cjk30 + "，"}, "我们走吧"},
      {cjk29 + "，我们走吧", {}, cjk29 + "，我们走吧"},
      // The count starts again after each cut sentence.
      {cjk(20) + "。" + cjk(15) + "，我们走吧", {cjk(20) + "。"}, cjk(15) + "，我们走吧"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locked);
    InterpSegmenter seg;
    const auto tick = lock(seg, c.locked, ms(0));
    ASSERT_EQ(seg.locked(), c.locked);
    EXPECT_EQ(tick.sentences, c.sentences);
    EXPECT_EQ(tick.stable, c.stable);
  }
}

TEST(InterpTickTest, HandsOutEachSentenceOnce) {
  InterpSegmenter seg;
  auto tick = lock(seg, "Hi there. How", ms(0));
  EXPECT_EQ(tick.sentences, Strings{"Hi there."});
  EXPECT_EQ(tick.stable, " How");
  EXPECT_EQ(seg.emitted(), 9u);
  // Repeating the same partial cuts nothing new.
  tick = seg.tick_text("Hi there. How", ms(700));
  EXPECT_EQ(tick, (TickText{{}, " How"}));
  tick = lock(seg, "Hi there. How are you? Fine", ms(1'000));
  EXPECT_EQ(tick.sentences, Strings{"How are you?"});
  EXPECT_EQ(tick.stable, " Fine");
  EXPECT_EQ(seg.emitted(), 22u);
}

TEST(InterpTickTest, ResetStartsANewSegmentAndKeepsSettings) {
  InterpSegmenter seg;
  seg.max_segment = std::chrono::seconds(30);
  lock(seg, "你好。今天天气不错", ms(0));
  ASSERT_EQ(seg.emitted(), 3u);
  seg.reset();
  EXPECT_TRUE(seg.history().empty());
  EXPECT_EQ(seg.locked(), "");
  EXPECT_EQ(seg.emitted(), 0u);
  EXPECT_EQ(seg.max_segment, std::chrono::seconds(30));
  // The new segment's text is cut from its own start.
  const auto tick = lock(seg, "好的。我们走吧", ms(5'000));
  EXPECT_EQ(tick.sentences, Strings{"好的。"});
  EXPECT_EQ(tick.stable, "我们走吧");
}

// ---- close decision ------------------------------------------------------------------------------------

TEST(InterpCloseTest, DecidesBySentencePauseAndLength) {
  const auto S = CloseReason::Sentence;
  const auto P = CloseReason::Pause;
  const auto L = CloseReason::Length;
  struct Case {
    std::string name;
    std::string locked;
    int speech, pause, age;  // milliseconds
    std::optional<CloseDecision> decision;
  } cases[] = {
      {"length at 20 s without a pause", "", 0, 0, 20'000, CloseDecision{false, true, L}},
      {"just under 20 s", "", 0, 0, 19'999, std::nullopt},
      {"sentence and 1.2 s pause", "你好。", 2'000, 1'200, 5'000, CloseDecision{false, false, S}},
      {"no sentence end, 1.2 s pause", "你好", 2'000, 1'200, 5'000, std::nullopt},
      {"no sentence end, 1.5 s pause", "你好", 2'000, 1'500, 5'000, CloseDecision{true, false, P}},
      {"sentence pause exactly 0.9 s", "Done!", 2'000, 900, 5'000, CloseDecision{false, false, S}},
      {"sentence pause just short", "Done!", 2'000, 899, 5'000, std::nullopt},
      {"sentence and a long pause", "Done!", 2'000, 1'600, 5'000, CloseDecision{true, false, S}},
      // A Latin full stop stays in the locked text, so it closes on the sentence pause as "。" does.
      {"locked full stop, 0.9 s pause", "Done.", 1'000, 900, 5'000, CloseDecision{false, false, S}},
      {"locked full stop, older segment: 280 ms", "We are done.", 1'000, 280, 9'000,
       CloseDecision{false, false, S}},
      // A sentence end needs 1 s of speech; without it the full pause applies.
      {"sentence with too little speech", "你好。", 999, 1'200, 5'000, std::nullopt},
      {"too little speech, full pause", "你好。", 999, 1'500, 5'000, CloseDecision{true, false, P}},
      // 0.45 × 20 s with the single-precision factor is 8.99999976 s: 9 s is past it.
      {"older segment: sentence closes on 280 ms", "Done!", 2'000, 280, 9'000,
       CloseDecision{false, false, S}},
      {"younger segment: 280 ms is not enough", "Done!", 2'000, 280, 8'900, std::nullopt},
      // 0.8 × 20 s is 16.0000002 s: at 16 s the full pause still applies.
      {"16 s exactly: full pause", "你好", 2'000, 300, 16'000, std::nullopt},
      {"past 0.8 of the length: 300 ms", "你好", 2'000, 300, 16'001, CloseDecision{false, true, P}},
      {"past 0.8, long pause", "你好", 2'000, 1'500, 17'000, CloseDecision{true, false, P}},
      // 0.6 × 20 s is 12.0000005 s.
      {"clause mark at 12 s exactly", "我们今天；", 2'000, 350, 12'000, std::nullopt},
      {"clause mark past 0.6 of the length", "我们今天；", 2'000, 350, 12'001, CloseDecision{false, true, P}},
      {"clause mark before trailing white space", "我们今天；\u3000", 1'000, 350, 13'000,
       CloseDecision{false, true, P}},
      {"clause mark, 349 ms", "we went;", 1'000, 349, 13'000, std::nullopt},
      {"locked comma past 0.6 of the length", "we went,", 1'000, 350, 13'000, CloseDecision{false, true, P}},
      {"clause mark with too little speech", "we went;", 500, 350, 13'000, std::nullopt},
      {"no clause mark: full pause", "we went", 1'000, 350, 13'000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InterpSegmenter seg;
    if (!c.locked.empty()) lock(seg, c.locked, ms(0));
    ASSERT_EQ(seg.locked(), c.locked);
    EXPECT_EQ(seg.decide_close(ms(c.speech), ms(c.pause), ms(c.age)), c.decision);
    EXPECT_EQ(seg.should_close(ms(c.speech), ms(c.pause), ms(c.age)), c.decision);
  }
}

TEST(InterpCloseTest, ReasonNames) {
  EXPECT_EQ(to_string(CloseReason::Sentence), "Sentence");
  EXPECT_EQ(to_string(CloseReason::Pause), "Pause");
  EXPECT_EQ(to_string(CloseReason::Length), "Length");
  EXPECT_EQ(static_cast<uint8_t>(CloseReason::Length), 2);
}

// ---- row text helpers ----------------------------------------------------------------------------------

TEST(InterpTextTest, TidyDisplay) {
  const std::pair<std::string, std::string> cases[] = {
      {"中文 テスト", "中文テスト"},
      {"中文   文字", "中文文字"},
      {"中 ， 文", "中，文"},  // full-width comma is wide
      {" 中文 ", " 中文 "},    // spaces at the ends stay
      {"中 a 文", "中 a 文"},
      {"Hello 世界", "Hello 世界"},
      {"abc123", "abc 123"},
      {"a1b2", "a 1b 2"},
      {"ab 12", "ab 12"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(tidy_display(in), out);
  }
}

TEST(InterpTextTest, SplitSentences) {
  const std::pair<std::string, Strings> cases[] = {
      {"他说：“好。”然后走了", {"他说：“好。”", "然后走了"}},
      {"价格是3.5元。好", {"价格是3.5元。", "好"}},
      {"Hi. How are you?  ", {"Hi.", "How are you?"}},
      {"Wait... what?!", {"Wait...", "what?!"}},
      {"3. Item", {"3.", "Item"}},
      {"(Done.) Next", {"(Done.)", "Next"}},
      {"no end here", {"no end here"}},
      {"  ", {}},
      {"", {}},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(split_sentences(in), out);
  }
}

TEST(InterpTextTest, CompleteSentencePrefix) {
  std::string cjk31;
  for (int i = 0; i < 31; ++i) cjk31 += "字";
  const std::pair<std::string, std::string> cases[] = {
      {"Hello there. how are you", "Hello there."},
      {"First. second. third", "First. Second."},
      {"好的。我们走。然后", "好的。我们走。"},
      // A piece ending in a closing quote does not end a sentence; no clause mark after 30 core characters.
      {"他说：“好。”然后走了", ""},
      {"Version 3. Next", ""},
      {"no end here", ""},
      // Clause marks: only those reached after 30 core characters since the last one count.
      {cjk31 + "，我们，走", cjk31 + "，"},
      {cjk31 + "，" + cjk31 + "，走吧", cjk31 + "，" + cjk31 + "，"},
      {"  " + cjk31 + "， 走吧", cjk31 + "，"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(complete_sentence_prefix(in), out);
  }
}

TEST(InterpTextTest, StripLockedPrefix) {
  struct Case {
    std::string text;
    size_t n;
    std::optional<std::string> out;
  } cases[] = {
      {"Hello world, how are you", 3, "world, how are you"},
      {"Hello world, how are you", 30, std::nullopt},
      {"Hello world, how are you", 0, "Hello world, how are you"},
      {"Hello", 5, ""},
      {"Hello", 6, std::nullopt},
      {"你好世界", 2, "世界"},
      {"你好，世界", 2, "世界"},
      {"don't stop", 2, "stop"},
      {"well-known fact", 1, "fact"},
      {"abc中文", 2, "中文"},
      {"한국어 text", 1, "국어 text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " / " + std::to_string(c.n));
    EXPECT_EQ(strip_locked_prefix(c.text, c.n), c.out);
  }
}

TEST(InterpTextTest, JoinRows) {
  struct Case {
    std::string a, b, out;
  } cases[] = {
      {"It works.", "next step", "It works. Next step"},
      {"你好", "世界", "你好世界"},
      {"part one", "two", "part one two"},
      {"", "x", "x"},
      {"x", "", "x"},
      {"Done!", "ok", "Done! Ok"},
      {"Hello", ", world", "Hello, world"},
      {"Version 3.", "next", "Version 3. next"},
      {"你好。", "next", "你好。 Next"},
      {"a", "Next", "a Next"},
      {"see", "3 items", "see 3 items"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " + " + c.b);
    EXPECT_EQ(join_rows(c.a, c.b), c.out);
  }
}

TEST(InterpTextTest, WordChar) {
  EXPECT_TRUE(word_char(U'a'));
  EXPECT_TRUE(word_char(U'7'));
  EXPECT_TRUE(word_char(U'é'));
  EXPECT_TRUE(word_char(U'\''));
  EXPECT_TRUE(word_char(U'-'));
  EXPECT_TRUE(word_char(U'\u2019'));
  EXPECT_FALSE(word_char(U'中'));
  EXPECT_FALSE(word_char(U'カ'));
  EXPECT_FALSE(word_char(U'한'));
  EXPECT_FALSE(word_char(U' '));
  EXPECT_FALSE(word_char(U','));
}

}  // namespace
}  // namespace interp
