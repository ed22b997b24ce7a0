// Homophone reconciliation: decisions on single differences, clusters restored with a punctuated deletion,
// edit lists, the log line and the diagnostics form of an edit.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "mini_pack.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/json.hpp"
#include "voxquill/unicode.hpp"

namespace homophone {

// Readable failure messages.
void PrintTo(const HomophoneEdit& e, std::ostream* os) {
  *os << "{" << e.from << " → " << e.to << " " << stored_name(e.kind) << "}";
}

namespace {
using lexicon::VocabularyTerm;
using lexicon_testing::MiniPack;
namespace uni = vq::unicode;

using Kind = HomophoneEditKind;

// The standard pack: 在/再 (zai) and 是/时 (shi) sound alike, 和 (he/huo) and 北/南 (no readings) do not;
// 现在, 苹果, 公司 and 时事 are words.
const lexicon::Lexicon& pack() {
  static const lexicon::Lexicon lex = MiniPack::standard().load();
  return lex;
}

std::vector<VocabularyTerm> terms(std::initializer_list<std::string_view> texts) {
  std::vector<VocabularyTerm> out;
  for (std::string_view t : texts) out.push_back(VocabularyTerm{uni::decode(t)});
  return out;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct Case {
  std::string what;
  std::string raw;
  std::string rewritten;
  uint8_t level;
  std::vector<VocabularyTerm> vocabulary;
  std::string text;
  std::vector<HomophoneEdit> edits;
};

void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what + " (level " + std::to_string(c.level) + ")");
    const auto [text, edits] = reconcile(&pack(), c.raw, c.rewritten, c.level, c.vocabulary);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(edits, c.edits);
  }
}

TEST(HomophoneTest, UnchangedInputs) {
  check({
      {"equal texts", "我在北京开会", "我在北京开会", 2, {}, "我在北京开会", {}},
      {"equal empty texts", "", "", 2, {}, "", {}},
      {"raw over the limit", repeat("在", 2001), "和", 1, {}, "和", {}},
      {"rewrite over the limit", "在", repeat("和", 2001), 1, {}, repeat("和", 2001), {}},
  });
  // At the limit the texts are still reconciled.
  const std::string tail = repeat("。", 1999);
  check(
      {{"texts at the limit", "在" + tail, "和" + tail, 1, {}, "在" + tail, {{"在", "和", Kind::Reverted}}}});
}

TEST(HomophoneTest, HanReplacements) {
  check({
      {"sounds alike",
       "我再北京开会",
       "我在北京开会",
       1,
       {},
       "我在北京开会",
       {{"再", "在", Kind::Homophone}}},
      {"sounds alike",
       "我再北京开会",
       "我在北京开会",
       0,
       {},
       "我在北京开会",
       {{"再", "在", Kind::Homophone}}},
      {"does not sound alike",
       "我在北京开会",
       "我和北京开会",
       1,
       {},
       "我在北京开会",
       {{"在", "和", Kind::Reverted}}},
      {"does not sound alike",
       "我在北京开会",
       "我和北京开会",
       0,
       {},
       "我在北京开会",
       {{"在", "和", Kind::Reverted}}},
      // At the dictation level a replacement that is a whole word of both texts' segmentations stays.
      {"single characters of both segmentations",
       "我在北京开会",
       "我和北京开会",
       2,
       {},
       "我和北京开会",
       {{"在", "和", Kind::Homophone}}},
      {"raw character inside the word 现在",
       "我们现在开会",
       "我们现和开会",
       2,
       {},
       "我们现在开会",
       {{"在", "和", Kind::Reverted}}},
      {"word for word", "我喜欢苹果", "我喜欢公司", 2, {}, "我喜欢公司", {{"苹果", "公司", Kind::Homophone}}},
      {"word for word", "我喜欢苹果", "我喜欢公司", 1, {}, "我喜欢苹果", {{"苹果", "公司", Kind::Reverted}}},
      {"new characters are no word",
       "我喜欢苹果",
       "我喜欢平国",
       2,
       {},
       "我喜欢苹果",
       {{"苹果", "平国", Kind::Reverted}}},
      {"half a word replaced",
       "我喜欢苹果",
       "我喜欢公果",
       2,
       {},
       "我喜欢苹果",
       {{"苹", "公", Kind::Reverted}}},
      // The vocabulary adds words to the segmentation.
      {"vocabulary word for word",
       "我喜欢苹果",
       "我喜欢甲乙",
       2,
       terms({"甲乙"}),
       "我喜欢甲乙",
       {{"苹果", "甲乙", Kind::Homophone}}},
      // A replacement touching a vocabulary term of the raw text is undone, however it sounds.
      {"sounds alike outside a term",
       "时事新闻",
       "是事新闻",
       2,
       {},
       "是事新闻",
       {{"时", "是", Kind::Homophone}}},
      {"inside a vocabulary term",
       "时事新闻",
       "是事新闻",
       2,
       terms({"新", "时事"}),
       "时事新闻",
       {{"时", "是", Kind::Reverted}}},
      {"term ends inside the gap",
       "看时事",
       "看是是",
       1,
       terms({"看时"}),
       "看时事",
       {{"时事", "是是", Kind::Reverted}}},
      {"term next to the gap",
       "看时事",
       "看时是",
       1,
       terms({"看时"}),
       "看时是",
       {{"事", "是", Kind::Homophone}}},
  });
}

TEST(HomophoneTest, ChangesThatAreNotHanReplacements) {
  check({
      // Same length, but three characters or a character that is not Han: never touched, never reported.
      {"three characters", "甲乙丙丁", "子丑寅丁", 1, {}, "子丑寅丁", {}},
      {"digit for numeral", "第1名", "第一名", 1, {}, "第一名", {}},
      {"Latin case", "我用git", "我用Git", 2, {}, "我用Git", {}},
      // Insertions at the dictation level: removed when nothing backs them.
      {"invented words",
       "我们明天开会",
       "我们明天下午开会",
       2,
       {},
       "我们明天开会",
       {{"", "下午", Kind::Invention}}},
      {"invented words", "我们明天开会", "我们明天下午开会", 1, {}, "我们明天下午开会", {}},
      {"invented words", "我们明天开会", "我们明天下午开会", 0, {}, "我们明天下午开会", {}},
      {"added punctuation", "我们明天开会", "我们明天开会。", 2, {}, "我们明天开会。", {}},
      {"vocabulary term added", "我用", "我用VoxQuill", 2, terms({"VoxQuill"}), "我用VoxQuill", {}},
      {"words moved elsewhere", "明天我们开会", "我们明天开会", 2, {}, "我们明天开会", {}},
      {"lengthened with new text",
       "我们开会",
       "我们明天开会",
       2,
       {},
       "我们开会",
       {{"", "明天", Kind::Invention}}},
      {"deleted filler", "嗯我们开会", "我们开会", 2, {}, "我们开会", {}},
  });
}

TEST(HomophoneTest, ReplacementsTakenFromADeletedStretch) {
  check({
      // 南 with the character before it (去南) occurs in the deleted "，他去南方": not undone on its own.
      {"taken from later text",
       "我去北京开会，他去南方",
       "我去南京开会",
       1,
       {},
       "我去南京开会",
       {{"北", "南", Kind::Homophone}}},
      {"taken from later text",
       "我去北京开会，他去南方",
       "我去南京开会",
       2,
       {},
       "我去南京开会",
       {{"北", "南", Kind::Homophone}}},
      // Level 0 does not look for it.
      {"taken from later text",
       "我去北京开会，他去南方",
       "我去南京开会",
       0,
       {},
       "我去北京开会",
       {{"北", "南", Kind::Reverted}}},
      // Only the new character with its neighbour counts.
      {"neighbour differs",
       "我去北京开会，他往南方",
       "我去南京开会",
       1,
       {},
       "我去北京开会",
       {{"北", "南", Kind::Reverted}}},
      // The moved gap joins the deletion's cluster; an undone neighbour (one matched character away) restores
      // the whole cluster, the deletion included.
      {"cluster restored",
       "我到去北京开会，他去南方",
       "我回去南京开会",
       1,
       {},
       "我到去北京开会，他去南方",
       {{"到", "回", Kind::Reverted}, {"北", "南", Kind::Reverted}, {"，他去南方", "", Kind::Reverted}}},
      // Two matched characters apart, the undone change is a cluster of its own.
      {"separate clusters",
       "我到了去北京开会，他去南方",
       "我回了去南京开会",
       1,
       {},
       "我到了去南京开会",
       {{"到", "回", Kind::Reverted}, {"北", "南", Kind::Homophone}}},
      // A deletion next to an undone change is restored with it.
      {"deletion beside an undone change",
       "我在这，北京的话开会",
       "我和这开会",
       1,
       {},
       "我在这，北京的话开会",
       {{"在", "和", Kind::Reverted}, {"，北京的话", "", Kind::Reverted}}},
      // Without punctuation a deletion is never restored.
      {"unpunctuated deletion",
       "我在这北京的话开会",
       "我和这开会",
       1,
       {},
       "我在这开会",
       {{"在", "和", Kind::Reverted}}},
      // A deletion with a replacement in the same stretch is one gap of unequal sides, left alone at level 1.
      {"replacement inside a deletion", "我在，北京的话开会", "我和开会", 1, {}, "我和开会", {}},
  });
}

TEST(HomophoneTest, EditListsHanDecisionsFirst) {
  // The insertion comes first in the text, the Han replacement first in the list.
  check({{"invention before a replacement",
          "我们开会再说",
          "我们下午开会在说",
          2,
          {},
          "我们开会在说",
          {{"再", "在", Kind::Homophone}, {"", "下午", Kind::Invention}}}});
}

TEST(HomophoneTest, WithoutThePack) {
  // Nothing sounds alike and every character is a word of its own.
  const auto [kept, kept_edits] = reconcile(nullptr, "我再北京开会", "我在北京开会", 1, {});
  EXPECT_EQ(kept, "我再北京开会");
  EXPECT_EQ(kept_edits, (std::vector<HomophoneEdit>{{"再", "在", Kind::Reverted}}));
  const auto [word, word_edits] = reconcile(nullptr, "我们现在开会", "我们现和开会", 2, {});
  EXPECT_EQ(word, "我们现和开会");
  EXPECT_EQ(word_edits, (std::vector<HomophoneEdit>{{"在", "和", Kind::Homophone}}));
  // The form without a pack argument reads the published pack; none is published in this test.
  EXPECT_EQ(reconcile("我再北京开会", "我在北京开会", 1, {}),
            reconcile(nullptr, "我再北京开会", "我在北京开会", 1, {}));
}

TEST(HomophoneTest, TextsAtTheLimitWithManyDifferences) {
  // A thousand replacements, one matched character apart, each decided on its own.
  const auto [fixed, fixed_edits] = reconcile(&pack(), repeat("再说", 1000), repeat("在说", 1000), 2, {});
  EXPECT_EQ(fixed, repeat("在说", 1000));
  ASSERT_EQ(fixed_edits.size(), 1000u);
  EXPECT_EQ(fixed_edits.back(), (HomophoneEdit{"再", "在", Kind::Homophone}));

  // Each needs the word segmentation of both texts.
  const auto [restored, restored_edits] =
      reconcile(&pack(), repeat("现在", 1000), repeat("现和", 1000), 2, {});
  EXPECT_EQ(restored, repeat("现在", 1000));
  ASSERT_EQ(restored_edits.size(), 1000u);
  EXPECT_EQ(restored_edits.front(), (HomophoneEdit{"在", "和", Kind::Reverted}));

  // 180 replacements, each taken from a punctuated deletion later on, in clusters of their own. Two
  // characters found nowhere else open each piece, so the alignment keeps the pieces apart.
  std::u32string raw;
  std::u32string rewritten;
  for (char32_t k = 0; k < 180; ++k) {
    const char32_t p = 0x3400 + 4 * k;
    raw += {p, p + 1, U'去', U'北', p + 2, p + 3};
    raw += U"，他去南方";
    rewritten += {p, p + 1, U'去', U'南', p + 2, p + 3};
  }
  ASSERT_EQ(raw.size(), 1980u);
  const auto [moved, moved_edits] = reconcile(&pack(), uni::encode(raw), uni::encode(rewritten), 1, {});
  EXPECT_EQ(moved, uni::encode(rewritten));
  EXPECT_EQ(moved_edits, std::vector<HomophoneEdit>(180, HomophoneEdit{"北", "南", Kind::Homophone}));
  // The same at level 0, where nothing is looked for in the deletions: every replacement is undone.
  const auto [strict, strict_edits] = reconcile(&pack(), uni::encode(raw), uni::encode(rewritten), 0, {});
  EXPECT_EQ(strict_edits, std::vector<HomophoneEdit>(180, HomophoneEdit{"北", "南", Kind::Reverted}));
}

TEST(HomophoneTest, LogLine) {
  EXPECT_EQ(log_line({}), std::nullopt);
  EXPECT_EQ(log_line({{"的", "得", Kind::Homophone}, {"在", "再", Kind::Reverted}}),
            "Homophone: 的→得 kept; 在→再 reverted");
  EXPECT_EQ(log_line({{"", "下午", Kind::Invention}, {"a", "b", Kind::Repair}}),
            "Homophone: →下午 invention; a→b repair");

  lexicon_testing::DiagCapture capture;
  EXPECT_FALSE(log_edits({}));
  EXPECT_TRUE(log_edits({{"的", "得", Kind::Homophone}}));
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"[homophone] Homophone: 的→得 kept"}));

  // A long list of edits gives a line cut to its first 300 characters, never inside a character.
  std::vector<HomophoneEdit> many(100, HomophoneEdit{"的", "得", Kind::Homophone});
  lexicon_testing::DiagCapture long_capture;
  EXPECT_TRUE(log_edits(many));
  ASSERT_EQ(long_capture.lines().size(), 1u);
  const std::string expected = "[homophone] " + std::string(vq::unicode::prefix_chars(*log_line(many), 300));
  EXPECT_EQ(long_capture.lines()[0], expected);
  EXPECT_EQ(vq::unicode::char_count(long_capture.lines()[0]), 12u + 300u);
}

TEST(HomophoneTest, StoredForm) {
  const std::pair<Kind, std::string_view> names[] = {{Kind::Homophone, "homophone"},
                                                     {Kind::Reverted, "reverted"},
                                                     {Kind::Repair, "repair"},
                                                     {Kind::Invention, "invention"}};
  for (const auto& [kind, name] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stored_name(kind), name);
    const HomophoneEdit edit{"在", "再", kind};
    const vq::json::Value v = vq::json::write(edit);
    EXPECT_EQ(vq::json::to_compact(v), R"({"from":"在","to":"再","kind":")" + std::string(name) + "\"}");
    EXPECT_EQ(vq::json::read<HomophoneEdit>(v), edit);
  }
  EXPECT_FALSE(
      vq::json::read<HomophoneEdit>(vq::json::parse(R"({"from":"a","to":"b","kind":"kept"})").value()));
  EXPECT_FALSE(vq::json::read<HomophoneEdit>(vq::json::parse(R"({"from":"a","kind":"repair"})").value()));
}

}  // namespace
}  // namespace homophone
