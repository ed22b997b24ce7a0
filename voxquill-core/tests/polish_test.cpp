// The output gate: the length, provenance, order and answer tests by level, and the rewrites it must stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mini_pack.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/unicode.hpp"

namespace polish {
namespace {
using lexicon::VocabularyTerm;
using lexicon_testing::MiniPack;
namespace uni = vq::unicode;

const lexicon::Lexicon* pack() {
  static const lexicon::Lexicon lex = MiniPack::standard().load();
  return &lex;
}

std::vector<VocabularyTerm> terms(std::initializer_list<std::string_view> texts) {
  std::vector<VocabularyTerm> out;
  for (std::string_view t : texts) out.push_back(VocabularyTerm{uni::decode(t)});
  return out;
}

GateVerdict gate(uint8_t level, std::string_view raw, std::string_view output,
                 const std::vector<VocabularyTerm>& vocabulary = {}) {
  return explain(pack(), level, raw, output, vocabulary);
}

TEST(GateTest, UnchangedRewriteIsAdmittedWithoutCounts) {
  const GateVerdict all_pass{0, 0, 0, true, true, true, true, true};
  for (uint8_t level : {0, 1, 2}) {
    SCOPED_TRACE(int(level));
    EXPECT_EQ(gate(level, "今天天气怎么样？", "今天天气怎么样？"), all_pass);
    EXPECT_EQ(gate(level, "", ""), all_pass);
  }
}

TEST(GateTest, EmptyOutput) {
  const struct Case {
    uint8_t level;
    std::string raw;
    bool length_ok;
  } cases[] = {
      {0, "好", false},     {0, "好的吧啊", false}, {1, "好的", true},
      {1, "好的吧", false}, {2, "好的吧", true},    {2, "好的吧啊", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.raw);
    const GateVerdict v = gate(c.level, c.raw, "");
    EXPECT_EQ(v.length_ok, c.length_ok);
    EXPECT_EQ(v.provenance_len, 0u);
    EXPECT_FALSE(v.provenance_ok);
    EXPECT_FALSE(v.admits);
  }
}

TEST(GateTest, LengthBounds) {
  const struct Case {
    uint8_t level;
    std::string raw;
    std::string output;
    bool length_ok;
  } cases[] = {
      // A one-character transcript counts as one character: at level 2 up to 3 characters pass.
      {2, "好", "好的吧", true},
      {2, "好", "好的吧啊", false},
      {2, "", "好的吧", true},
      // Ten characters: level 2 allows 5.5 to 15 (plus 2), level 1 7 to 12 (plus 2), level 0 3.3 to 20.
      {2, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁", true},
      {2, "甲乙丙丁戊己庚辛壬癸", "甲乙丙", false},
      {2, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午", true},
      {2, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未", false},
      {1, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁戊", true},
      {1, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁", false},
      {1, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁戊己庚辛壬癸子丑寅卯", true},
      {1, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁戊己庚辛壬癸子丑寅卯辰", false},
      {0, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁", true},
      {0, "甲乙丙丁戊己庚辛壬癸", "甲乙丙", false},
      {0, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉", true},
      {0, "甲乙丙丁戊己庚辛壬癸", "甲乙丙丁戊己庚辛壬癸子丑寅卯辰巳午未申酉戌", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.raw + " / " + c.output);
    EXPECT_EQ(gate(c.level, c.raw, c.output).length_ok, c.length_ok);
  }
}

TEST(GateTest, ProvenanceByLevel) {
  const struct Case {
    uint8_t level;
    std::string raw;
    std::string output;
    uint64_t sourced;
    uint64_t provenance_len;
    bool provenance_ok;
  } cases[] = {
      // Level 2 counts content only and credits two characters: 6 of 10 pass, 5 of 10 do not.
      {2, "甲乙丙丁戊己", "甲乙丙丁戊己庚辛壬癸", 6, 10, true},
      {2, "甲乙丙丁戊己", "甲乙丙丁戊庚辛壬癸子", 5, 10, false},
      {2, "甲乙丙丁戊己", "甲乙丙丁戊己，庚辛壬癸。", 6, 10, true},
      // Levels 1 and 0 count every character: 8 of 10 (level 1) and 7 of 10 (level 0).
      {1, "甲乙丙丁戊己庚辛", "甲乙丙丁戊己庚辛壬癸", 8, 10, true},
      {1, "甲乙丙丁戊己庚辛", "甲乙丙丁戊己庚壬癸子", 7, 10, false},
      {1, "甲乙丙丁戊己庚辛", "甲乙丙丁戊己庚辛，。", 8, 10, true},
      {0, "甲乙丙丁戊己庚", "甲乙丙丁戊己庚辛壬癸", 7, 10, true},
      {0, "甲乙丙丁戊己", "甲乙丙丁戊己庚辛壬癸", 6, 10, false},
      // Nothing but punctuation at level 2: no content to trace, never admitted.
      {2, "甲乙丙", "——，。！", 0, 0, false},
      // Sound-alike characters are sourced (再 for 在).
      {2, "我们再会议室开会", "我们在会议室开会。", 8, 8, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.level) + " " + c.raw + " / " + c.output);
    const GateVerdict v = gate(c.level, c.raw, c.output);
    EXPECT_EQ(v.sourced, c.sourced);
    EXPECT_EQ(v.provenance_len, c.provenance_len);
    EXPECT_EQ(v.provenance_ok, c.provenance_ok);
    if (!c.provenance_ok) {
      EXPECT_FALSE(v.admits);
    }
  }
}

TEST(GateTest, MovedCharactersByLevel) {
  const struct Case {
    std::string raw;
    std::string output;
    uint64_t moved;
    bool ok_at_0;
    bool ok_at_1_and_2;
  } cases[] = {
      {"甲乙丙丁", "甲乙丙丁。", 0, true, true},
      {"甲乙丙丁", "乙甲丙丁", 1, false, true},
      {"甲乙丙丁", "丙丁甲乙", 2, false, true},
      {"甲乙丙丁戊己", "丁戊己甲乙丙", 3, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw + " / " + c.output);
    for (uint8_t level : {0, 1, 2}) {
      SCOPED_TRACE(int(level));
      const GateVerdict v = gate(level, c.raw, c.output);
      EXPECT_EQ(v.moved, c.moved);
      EXPECT_EQ(v.order_ok, level == 0 ? c.ok_at_0 : c.ok_at_1_and_2);
      if (!v.order_ok) {
        EXPECT_FALSE(v.admits);
      }
    }
  }
}

TEST(GateTest, FaithfulRewritesAreAdmitted) {
  const struct Case {
    uint8_t level;
    std::string raw;
    std::string output;
  } cases[] = {
      // Filler removed, punctuation added.
      {2, "嗯我们明天下午三点开会然后讨论一下预算的问题", "我们明天下午三点开会，然后讨论一下预算的问题。"},
      // A misheard character fixed by sound.
      {2, "我们再会议室开会", "我们在会议室开会。"},
      // A question rewritten as a question.
      {2, "你知道明天北京的天气怎么样吗", "你知道明天北京的天气怎么样吗？"},
      // Capitalised and punctuated.
      {1, "i think we should go home now", "I think we should go home now."},
      {0, "i think we should go home now", "I think we should go home now."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const GateVerdict v = gate(c.level, c.raw, c.output);
    EXPECT_TRUE(v.admits);
    EXPECT_TRUE(v.length_ok && v.provenance_ok && v.answer_ok && v.order_ok);
  }
}

TEST(GateTest, AnswerInsteadOfRewriteIsRejected) {
  // Everything but the answer test passes: the output keeps to the transcript's words and length.
  const GateVerdict weather = gate(2, "今天天气怎么样？", "今天天气晴朗。");
  EXPECT_FALSE(weather.answer_ok);
  EXPECT_TRUE(weather.length_ok && weather.provenance_ok && weather.order_ok);
  EXPECT_FALSE(weather.admits);

  const GateVerdict forecast = gate(2, "你知道明天北京的天气怎么样吗", "明天北京晴，气温二十度。");
  EXPECT_FALSE(forecast.answer_ok);
  EXPECT_FALSE(forecast.admits);

  // A request carried out instead of written down.
  const GateVerdict letter = gate(2, "请写一封邮件", "尊敬的王经理：您好！附件是本月的销售报告。此致");
  EXPECT_FALSE(letter.answer_ok);
  EXPECT_FALSE(letter.admits);
  EXPECT_TRUE(gate(2, "请写一封邮件", "请写一封邮件。").admits);
}

TEST(GateTest, DroppedSentenceIsRejected) {
  const GateVerdict v = gate(2, "今天我们先讨论预算。然后安排下周的出差行程和住宿。", "今天我们先讨论预算。");
  EXPECT_FALSE(v.length_ok);
  EXPECT_TRUE(v.provenance_ok);
  EXPECT_FALSE(v.admits);
}

TEST(GateTest, InventedContentIsRejected) {
  // Same length, different content.
  const GateVerdict swapped = gate(2, "我们明天下午开会讨论预算", "我们明天上午聚餐庆祝生日");
  EXPECT_EQ(swapped.sourced, 5u);
  EXPECT_TRUE(swapped.length_ok);
  EXPECT_FALSE(swapped.provenance_ok);
  EXPECT_FALSE(swapped.admits);
  // Content added to a faithful start.
  const GateVerdict added = gate(2, "我们明天开会", "我们明天开会，请大家准时参加并带上电脑和季度报告");
  EXPECT_FALSE(added.length_ok);
  EXPECT_FALSE(added.provenance_ok);
  EXPECT_FALSE(added.admits);
}

TEST(GateTest, ReorderedContentIsRejected) {
  const GateVerdict v = gate(2, "先买菜然后做饭最后洗碗", "最后洗碗，先买菜然后做饭。");
  EXPECT_EQ(v.moved, 4u);
  EXPECT_TRUE(v.length_ok && v.provenance_ok && v.answer_ok);
  EXPECT_FALSE(v.order_ok);
  EXPECT_FALSE(v.admits);
}

TEST(GateTest, VocabularyBacksTermsTheModelRestored) {
  const auto vocab = terms({"ChatGPT"});
  const GateVerdict without = gate(2, "用chat gpt", "用ChatGPT");
  EXPECT_EQ(without.sourced, 4u);
  EXPECT_FALSE(without.admits);
  const GateVerdict with = gate(2, "用chat gpt", "用ChatGPT", vocab);
  EXPECT_EQ(with.sourced, 8u);
  EXPECT_TRUE(with.admits);
}

TEST(GateTest, OtherLevelsAreJudgedAsLevelZero) {
  const std::string raw = "甲乙丙丁";
  const std::string output = "乙甲丙丁";
  ASSERT_NE(gate(0, raw, output), gate(2, raw, output));
  for (uint8_t level : {3, 200, 255}) {
    SCOPED_TRACE(int(level));
    EXPECT_EQ(gate(level, raw, output), gate(0, raw, output));
  }
}

TEST(GateTest, EntryPointsAgree) {
  const struct {
    uint8_t level;
    std::string raw;
    std::string output;
  } cases[] = {
      {2, "我们再会议室开会", "我们在会议室开会。"},
      {2, "今天天气怎么样？", "今天天气晴朗。"},
      {1, "甲乙丙丁", "乙甲丙丁"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const GateVerdict v = explain(pack(), c.level, c.raw, c.output, {});
    EXPECT_EQ(explain_joined_blocks(pack(), c.level, c.raw, c.output, {}), v);
    EXPECT_EQ(admits(pack(), c.level, c.raw, c.output, {}), v.admits);
    // The forms without a pack argument read the published pack; none is published in this test.
    const GateVerdict no_pack = explain(nullptr, c.level, c.raw, c.output, {});
    EXPECT_EQ(explain(c.level, c.raw, c.output, {}), no_pack);
    EXPECT_EQ(explain_joined_blocks(c.level, c.raw, c.output, {}), no_pack);
    EXPECT_EQ(admits(c.level, c.raw, c.output, {}), no_pack.admits);
  }
  // Without the pack the misheard character is not sourced.
  EXPECT_EQ(explain(nullptr, 2, "我们再会议室开会", "我们在会议室开会。", {}).sourced, 7u);
}

// The overlap-only verdict keeps explain's provenance and order and takes answer and length as passed,
// whichever of the four tests the full verdict fails.
TEST(GateTest, OverlapVerdictSkipsOnlyAnswerAndLength) {
  const struct {
    uint8_t level;
    std::string raw;
    std::string output;
  } cases[] = {
      {2, "今天天气怎么样？", "今天天气晴朗。"},                                          // an answer
      {2, "今天我们先讨论预算。然后安排下周的出差行程和住宿。", "今天我们先讨论预算。"},  // too short
      {2, "我们明天下午开会讨论预算", "我们明天上午聚餐庆祝生日"},                        // not sourced
      {2, "先买菜然后做饭最后洗碗", "最后洗碗，先买菜然后做饭。"},                        // reordered
      {1, "我们再会议室开会", "我们在会议室开会。"},                                      // admitted
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const GateVerdict full = explain(pack(), c.level, c.raw, c.output, {});
    const GateVerdict overlap = explain_overlap(pack(), c.level, c.raw, c.output, {});
    EXPECT_EQ(overlap.sourced, full.sourced);
    EXPECT_EQ(overlap.provenance_len, full.provenance_len);
    EXPECT_EQ(overlap.moved, full.moved);
    EXPECT_EQ(overlap.provenance_ok, full.provenance_ok);
    EXPECT_EQ(overlap.order_ok, full.order_ok);
    EXPECT_TRUE(overlap.answer_ok && overlap.length_ok);
    EXPECT_EQ(overlap.admits, full.provenance_len > 0 && full.provenance_ok && full.order_ok);
  }
}

TEST(GateTest, TextsAtTheMovedLimit) {
  // 999 distinct characters spoken twice; the rewrite adds a comma and stays within 2,000 characters.
  std::u32string half;
  for (char32_t c = 0x3400; half.size() < 999; ++c) half.push_back(c);
  const std::string raw = uni::encode(half + half);
  const std::string punctuated = uni::encode(half + U"，" + half);
  const GateVerdict faithful = gate(2, raw, punctuated);
  EXPECT_EQ(faithful.sourced, 1998u);
  EXPECT_EQ(faithful.moved, 0u);
  EXPECT_TRUE(faithful.admits);
  // Reversed: the moved measure finds nearly everything out of order.
  const std::u32string reversed(half.rbegin(), half.rend());
  const GateVerdict backwards = gate(2, raw, uni::encode(reversed + reversed));
  EXPECT_EQ(backwards.sourced, 1998u);
  EXPECT_GE(backwards.moved, 1994u);
  EXPECT_FALSE(backwards.admits);
  // Beyond 2,000 characters the moved measure is not computed.
  EXPECT_EQ(gate(2, raw + "。。。", uni::encode(reversed + reversed)).moved, 0u);
}

}  // namespace
}  // namespace polish
