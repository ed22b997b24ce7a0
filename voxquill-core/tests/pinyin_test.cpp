#include "voxquill/pinyin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mini_pack.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace {

using vq::unicode::decode;
using Strings = std::vector<std::string>;

// The shared mini pack, written as real pack files and loaded by the loader, with a few more readings:
// 四 si against 是/十 shi, polyphones (行 xing/hang, 占 zhan/zan), and a character without pinyin (词).
Lexicon make_pack() {
  return lexicon_testing::MiniPack::standard()
      .add_zh("四", "si", 150)
      .add_zh("钟", "zhong", 100)
      .add_zh("忠", "zhong", 90)
      .add_zh("锅", "guo", 80)
      .add_zh("航", "hang", 50)
      .add_zh("星", "xing", 50)
      .add_zh("山", "shan", 100)
      .add_zh("林", "lin", 100)
      .add_zh("占", "zhan/zan", 60)
      .add_zh_line("词\t10")
      .load();
}

class PinyinTest : public ::testing::Test {
 protected:
  const Lexicon lex_ = make_pack();
};

TEST_F(PinyinTest, PinyinKey) {
  EXPECT_EQ(lex_.max_word_chars, 3u);
  struct Case {
    const char* text;
    std::optional<std::string> key;
  } cases[] = {
      {"中国", "zhong'guo"},  {"行人", "xing'ren"},  // primary reading only
      {"中", "zhong"},        {"", ""},
      {"中a", std::nullopt},  {"词国", std::nullopt},  // a pack character without pinyin has no readings
      {"中豈", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(pinyin_key(&lex_, decode(c.text)), c.key);
  }
  EXPECT_EQ(pinyin_key(nullptr, decode("中国")), std::nullopt);
  EXPECT_EQ(pinyin_key(nullptr, U""), "");
}

TEST(PinyinVariantsTest, SyllableVariants) {
  struct Case {
    const char* syllable;
    Strings variants;
  } cases[] = {
      {"zhang", {"zang", "zhan"}},
      {"lin", {"ling", "nin"}},
      {"fen", {"feng", "hen"}},
      {"hen", {"fen", "heng"}},
      {"shi", {"si"}},
      {"si", {"shi"}},
      {"sheng", {"seng", "shen"}},
      {"chuang", {"chuan", "cuang"}},
      {"ci", {"chi"}},
      {"ying", {"yin"}},
      {"an", {"ang"}},
      {"lan", {"lang", "nan"}},
      {"z", {"zh"}},
      {"s", {"sh"}},
      {"n", {}},
      {"l", {}},
      {"h", {}},
      {"f", {}},
      {"guo", {}},
      {"rong", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.syllable);
    EXPECT_EQ(syllable_variants(c.syllable), c.variants);
  }
}

TEST(PinyinVariantsTest, FuzzyVariants) {
  EXPECT_EQ(fuzzy_variants("shan'lin"), (Strings{"san'lin", "shang'lin", "shan'ling", "shan'nin"}));
  EXPECT_EQ(fuzzy_variants("zhong'guo"), (Strings{"zong'guo"}));
  EXPECT_EQ(fuzzy_variants("guo"), Strings{});
  EXPECT_EQ(fuzzy_variants(""), Strings{});
  // An empty syllable between two apostrophes has no variants but keeps its place.
  EXPECT_EQ(fuzzy_variants("an''an"), (Strings{"ang''an", "an''ang"}));

  // Twelve syllables with two variants each fill the cap exactly; a thirteenth loses its variants.
  std::string twelve = "zhan";
  for (int i = 1; i < 12; ++i) twelve += "'zhan";
  const auto all = fuzzy_variants(twelve);
  ASSERT_EQ(all.size(), MAX_FUZZY_VARIANTS);
  const auto capped = fuzzy_variants(twelve + "'shan");
  ASSERT_EQ(capped.size(), MAX_FUZZY_VARIANTS);
  EXPECT_EQ(capped.front(), "zan'" + twelve.substr(5) + "'shan");
  EXPECT_EQ(capped.back(), twelve.substr(0, twelve.size() - 4) + "zhang'shan");
  for (const auto& key : capped) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(key.ends_with("'shan"));
  }
}

TEST_F(PinyinTest, SameAndConfusablePinyin) {
  struct Case {
    char32_t a;
    char32_t b;
    bool same;
    bool confusable;
  } cases[] = {
      {U'是', U'十', true, true},   {U'是', U'四', false, true},  {U'四', U'是', false, true},
      {U'是', U'是', false, false},  // a character is never of the same pinyin as itself
      {U'行', U'星', true, true},   {U'行', U'航', true, true},    // through the second reading
      {U'山', U'林', false, false}, {U'林', U'民', false, false},  // lin/min: no rule for l/m
      {U'占', U'占', false, true},  // zhan and zan are readings of one character
      {U'中', U'国', false, false}, {U'词', U'是', false, false},  // no readings
      {U'x', U'是', false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vq::unicode::encode(std::u32string{c.a, c.b}));
    EXPECT_EQ(same_pinyin(&lex_, c.a, c.b), c.same);
    EXPECT_EQ(confusable_pinyin(&lex_, c.a, c.b), c.confusable);
    EXPECT_FALSE(same_pinyin(nullptr, c.a, c.b));
    EXPECT_FALSE(confusable_pinyin(nullptr, c.a, c.b));
  }
}

TEST(AnchoredCandidateTest, FirstQualifyingEntryInStoredOrder) {
  LexiconBuilder builder;
  builder.add_zh_line("中国\t200\tzhong'guo");
  builder.add_zh_line("忠国\t120\tzhong'guo");
  const Lexicon lex = std::move(builder).finish();
  const PinyinBucket bucket = lex.pinyin_bucket("zhong'guo");
  struct Case {
    const char* window;
    uint8_t min_rank;
    std::optional<PinyinEntry> expected;
  } cases[] = {
      {"钟国", 110, PinyinEntry{"中国", 200}},
      {"国钟", 110, PinyinEntry{"中国", 200}},  // a shared character at another position
      {"忠锅", 110, PinyinEntry{"忠国", 120}},  // 中国 shares nothing with the window
      {"钟锅", 110, std::nullopt},
      {"钟国", 210, std::nullopt},
      {"钟国", 200, PinyinEntry{"中国", 200}},
      {"忠锅", 121, std::nullopt},
      {"钟国人", 110, std::nullopt},  // lengths differ
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + std::to_string(c.min_rank));
    EXPECT_EQ(anchored_candidate(bucket, c.min_rank, decode(c.window)), c.expected);
  }
  EXPECT_EQ(anchored_candidate(PinyinBucket(), 0, decode("中国")), std::nullopt);
}

// A bucket of the loaded pack: 事实 and 时事 (150, file order) before 实施 (149).
TEST_F(PinyinTest, AnchoredCandidateFromThePackIndex) {
  const PinyinBucket bucket = lex_.pinyin_bucket("shi'shi");
  struct Case {
    const char* window;
    uint8_t min_rank;
    std::optional<std::string> word;
  } cases[] = {
      {"实时", 110, "事实"},
      {"时间", 110, "时事"},
      {"施工", 110, "实施"},
      {"施工", 150, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    const auto found = anchored_candidate(bucket, c.min_rank, decode(c.window));
    EXPECT_EQ(found ? std::optional(found->word) : std::nullopt, c.word);
  }
}

TEST_F(PinyinTest, ForwardMaximumMatching) {
  const auto term = [](const char* text) { return VocabularyTerm{decode(text)}; };
  struct Case {
    const char* text;
    std::vector<VocabularyTerm> vocabulary;
    Segmentation expected;
  } cases[] = {
      {"中国人民", {}, {{0, 3}, {3, 1}}},  // the longest match wins, without look-ahead
      {"人民中国", {}, {{0, 2}, {2, 2}}},
      {"a中国b", {}, {{0, 1}, {1, 2}, {3, 1}}},
      {"", {}, {}},
      {"民国", {term("民国")}, {{0, 2}}},
      {"中国民国", {term("国民")}, {{0, 2}, {2, 1}, {3, 1}}},
      {"山林人民", {term("山林人民")}, {{0, 1}, {1, 1}, {2, 2}}},  // longer than the pack's longest word
      {"山林", {term("山"), term("")}, {{0, 1}, {1, 1}}},
      {"林山人", {term("林山人")}, {{0, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fmm_words(&lex_, decode(c.text), c.vocabulary), c.expected);
  }
  // Extra words are matched by their own length only.
  const ExtraWords extra = {{2, {decode("山林")}}};
  EXPECT_EQ(fmm(&lex_, decode("山林人民"), extra), (Segmentation{{0, 2}, {2, 2}}));
}

TEST(PinyinNoPackTest, EveryCharacterIsItsOwnWord) {
  const std::vector<VocabularyTerm> vocabulary = {{decode("中国")}};
  EXPECT_EQ(fmm_words(nullptr, decode("中国人"), vocabulary), (Segmentation{{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_EQ(fmm(nullptr, decode("中国"), {{2, {decode("中国")}}}), (Segmentation{{0, 1}, {1, 1}}));
}

// The forms without a pack argument read the published pack: nothing before it is stored, the pack after.
TEST(PinyinGlobalTest, FormsWithoutPackReadThePublishedPack) {
  ASSERT_FALSE(is_loaded());
  EXPECT_FALSE(same_pinyin(U'是', U'十'));
  EXPECT_FALSE(confusable_pinyin(U'是', U'四'));
  EXPECT_EQ(fmm_words(decode("中国人"), {}), (Segmentation{{0, 1}, {1, 1}, {2, 1}}));

  ASSERT_TRUE(store(make_pack()));
  EXPECT_TRUE(same_pinyin(U'是', U'十'));
  EXPECT_TRUE(confusable_pinyin(U'是', U'四'));
  EXPECT_EQ(fmm_words(decode("中国人"), {}), (Segmentation{{0, 3}}));
}

}  // namespace
}  // namespace lexicon
