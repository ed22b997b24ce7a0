// The lexicon pack that the build generates from open data (tools/lexicon-pack), loaded by the real loader:
// its readings, ranks and tags must carry the meaning the text core gives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "mini_pack.hpp"
#include "voxquill/lexicon.hpp"

namespace lexicon {
namespace {
namespace fs = std::filesystem;

// The folder is passed in by the build (VOXQUILL_LEXICON_PACK_DIR); the pack is loaded once for all tests.
class GeneratedPackTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* dir = std::getenv("VOXQUILL_LEXICON_PACK_DIR");
    ASSERT_NE(dir, nullptr) << "VOXQUILL_LEXICON_PACK_DIR is not set";
    lexicon_testing::DiagCapture diag;
    auto loaded = load_from(fs::path(dir));
    ASSERT_TRUE(loaded) << "cannot load the pack in " << dir << ": " << loaded.error().message();
    diag_lines_ = new std::vector<std::string>(diag.lines());
    pack_ = new Lexicon(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete pack_;
    pack_ = nullptr;
    delete diag_lines_;
    diag_lines_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(pack_, nullptr) << "the pack did not load"; }

  static const Lexicon& pack() { return *pack_; }

  static Lexicon* pack_;
  static std::vector<std::string>* diag_lines_;
};
Lexicon* GeneratedPackTest::pack_ = nullptr;
std::vector<std::string>* GeneratedPackTest::diag_lines_ = nullptr;

TEST_F(GeneratedPackTest, LoadsWholeWithCleanUpEnabled) {
  EXPECT_TRUE(diag_lines_->empty()) << (*diag_lines_)[0];
  EXPECT_TRUE(pack().disfluency_enabled);
  EXPECT_GT(pack().zh_word_count(), 300'000u);
  size_t readings = 0;
  pack().for_each_char_readings([&](char32_t, std::string_view) { ++readings; });
  EXPECT_GT(readings, 6'000u);
  size_t keys = 0;
  pack().for_each_pinyin_bucket([&](std::string_view, const PinyinBucket&) { ++keys; });
  EXPECT_GT(keys, 50'000u);
  EXPECT_GT(pack().en_word_count(), 50'000u);
  EXPECT_EQ(pack().max_word_chars, MAX_WORD_CHARS_LIMIT);
}

TEST_F(GeneratedPackTest, WordsHaveTheirTagsAndRanks) {
  struct Case {
    const char* word;
    const char* pos;
    int min_rank;
    int max_rank;
  };
  // Function words keep the tags that disfluency clean-up tests (d, p, c) and are common (above 149);
  // 钟 is not a common character, so a misheard 钟国 is still a window worth correcting.
  const Case cases[] = {
      {"中国", "ns", 200, 255}, {"银行", "n", 150, 255}, {"的", "uj", 150, 255}, {"了", "ul", 150, 255},
      {"在", "p", 150, 255},    {"和", "c", 150, 255},   {"就", "d", 150, 255},  {"不", "d", 150, 255},
      {"因为", "c", 150, 255},  {"但是", "c", 150, 255}, {"谢谢", "", 8, 255},   {"看看", "v", 96, 255},
      {"钟", "", 0, 149},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const LexiconHit hit = lookup(&pack(), c.word);
    ASSERT_TRUE(hit.found);
    EXPECT_EQ(hit.pack, "zh");
    EXPECT_GE(hit.rank, c.min_rank);
    EXPECT_LE(hit.rank, c.max_rank);
    if (*c.pos != '\0') {
      EXPECT_EQ(hit.pos, c.pos);
    }
  }
}

TEST_F(GeneratedPackTest, CharactersHaveAllTheirReadingsMostCommonFirst) {
  const std::pair<char32_t, const char*> cases[] = {
      {U'行', "xing/hang"}, {U'了', "le/liao"}, {U'长', "chang/zhang"}, {U'的', "de/di"},
      {U'中', "zhong"},     {U'钟', "zhong"},   {U'国', "guo"},         {U'绿', "lv"},
  };
  for (const auto& [ch, readings] : cases) {
    SCOPED_TRACE(readings);
    EXPECT_EQ(pack().char_readings(ch), readings);
  }
}

TEST_F(GeneratedPackTest, PinyinIndexFindsWordsByTheirTrueReading) {
  // The key of a misheard 钟国 (primary readings zhong, guo) leads to 中国 first; 银行 is indexed under
  // yin'hang (行 read hang in the word), which is what a misheard 银航 gives.
  struct Case {
    const char* key;
    const char* first;
  };
  const Case cases[] = {{"zhong'guo", "中国"}, {"yin'hang", "银行"}, {"shui'jiao", "睡觉"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const PinyinBucket bucket = pack().pinyin_bucket(c.key);
    ASSERT_FALSE(bucket.empty());
    EXPECT_EQ(bucket.front().word, c.first);
    EXPECT_GE(bucket.front().rank, 150);
    EXPECT_TRUE(std::is_sorted(bucket.begin(), bucket.end(),
                               [](const PinyinEntry& a, const PinyinEntry& b) { return a.rank > b.rank; }));
  }
  // 银行 is not indexed under the primary reading of 行 as well (银杏 and 隐形 are).
  const PinyinBucket yin_xing = pack().pinyin_bucket("yin'xing");
  ASSERT_FALSE(yin_xing.empty());
  EXPECT_EQ(
      std::find_if(yin_xing.begin(), yin_xing.end(), [](const PinyinEntry& e) { return e.word == "银行"; }),
      yin_xing.end());
}

TEST_F(GeneratedPackTest, EnglishWordsAndBiasList) {
  EXPECT_EQ(lookup(&pack(), "Hello"), (LexiconHit{true, "en", lookup(&pack(), "hello").rank, ""}));
  EXPECT_GE(lookup(&pack(), "hello").rank, 150);
  EXPECT_GE(lookup(&pack(), "serendipity").rank, 96);
  EXPECT_GE(lookup(&pack(), "smartphone").rank, 96);

  const auto& terms = pack().bias_terms;
  EXPECT_NE(std::find(terms.begin(), terms.end(), "OpenAI"), terms.end());
  EXPECT_NE(std::find(terms.begin(), terms.end(), "Hugging Face"), terms.end());
  const auto& rules = pack().builtin_rules;
  EXPECT_NE(std::find(rules.begin(), rules.end(), Rule{"openai", "OpenAI"}), rules.end());
  // A split "open ai" rule would also rewrite "open a file"; the pack has none.
  EXPECT_EQ(std::find_if(rules.begin(), rules.end(), [](const Rule& r) { return r.first == "open ai"; }),
            rules.end());
  for (const auto& [left, right] : rules) {
    EXPECT_FALSE(left.empty());
    EXPECT_FALSE(right.empty());
  }
}

TEST_F(GeneratedPackTest, SamplesComeFromTheBestRankedWords) {
  for (const char* name : {"zh", "en"}) {
    SCOPED_TRACE(name);
    const auto words = sample(&pack(), name, 24);
    ASSERT_EQ(words.size(), 24u);
    for (const auto& w : words) EXPECT_GE(lookup(&pack(), w).rank, 150) << w;
  }
}

}  // namespace
}  // namespace lexicon
