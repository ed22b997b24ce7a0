// Content mask, term occurrences, sourced counts and masks, and the moved-character measure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mini_pack.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_provenance.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace {
using lexicon_testing::MiniPack;
namespace uni = vq::unicode;

// The standard pack plus 四 (si, a fuzzy variant of shi), and 航 and 杭 (hang) and 星 (xing), which share one
// reading each with 行 (xing/hang).
const Lexicon& pack() {
  static const Lexicon lex = MiniPack::standard()
                                 .add_zh("四", "si", 150)
                                 .add_zh("航", "hang", 150)
                                 .add_zh("杭", "hang", 150)
                                 .add_zh("星", "xing", 150)
                                 .load();
  return lex;
}

std::vector<VocabularyTerm> terms(std::initializer_list<std::string_view> texts) {
  std::vector<VocabularyTerm> out;
  for (std::string_view t : texts) out.push_back(VocabularyTerm{uni::decode(t)});
  return out;
}

// A mask as a string of 1 and 0, one per character, for readable failures.
std::string bits(const std::vector<bool>& mask) {
  std::string out;
  for (bool b : mask) out += b ? '1' : '0';
  return out;
}

TEST(ProvenanceTest, ContentCharacters) {
  const std::pair<char32_t, bool> cases[] = {
      {U'a', true},   {U'中', true},  {U'7', true},    {U'Ⅻ', true},    {U'é', true},
      {0x0301, true}, {0x200B, true}, {0xE000, true},  {0x0378, true},  {0x0007, true},
      {U' ', false},  {U'\n', false}, {0x3000, false}, {0x00A0, false}, {U'，', false},
      {U'。', false}, {U'-', false},  {U'_', false},   {U'(', false},   {U'$', false},
      {U'+', false},  {U'^', false},  {U'©', false},   {U'“', false},   {0x1F600, false},
  };
  for (const auto& [c, expected] : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_EQ(is_content_char(c), expected);
  }
}

TEST(ProvenanceTest, ContentMaskDropsListNumbers) {
  const std::pair<std::string, std::string> cases[] = {
      {"1. 打开文件", "0001111"},
      {"1234. item", "1111001111"},
      {"3、", "10"},
      {"1.5 kg", "001011"},
      {"  2) 去", "000001"},
      {"12）x", "0001"},
      {"１．x", "101"},  // a full-width full stop is not a list marker
      {"٣. x", "0001"},  // any Nd digit counts as a list digit
      {"a\n 1、b\n2.\n33.c", "10000101000001"},
      {"\t\n1. x", "000001"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(bits(provenance_content_mask(uni::decode(text))), expected);
  }
  EXPECT_EQ(provenance_content_len("1. 打开文件\n2. 保存"), 6u);
  EXPECT_EQ(provenance_content_len("，。！—— …"), 0u);
  EXPECT_EQ(provenance_content_len(""), 0u);
}

TEST(ProvenanceTest, TermOccurrenceBoundaries) {
  struct Case {
    std::string term;
    std::string text;
    size_t start;
    bool expected;
  } cases[] = {
      {"Git", "GitHub", 0, false},
      {"Git", "2Git", 1, false},
      {"Git", "用Git提交", 1, true},
      {"Git", "Git, ok", 0, true},
      {"git", "用GIT提交", 1, true},
      {"Git", "my git", 3, true},
      {"张三", "我和张三说", 2, false},
      {"张三", "张三，你好", 0, true},
      {"张三", "你好，张三", 3, true},
      {"张三", "我找张三", 2, false},
      {"张三", "张三", 0, true},
      {"张三", "A张三B", 1, true},
      {"C++", "C++x", 0, true},
      {"v2", "v2.1", 0, true},
      {"v2", "v21", 0, false},
      {"", "abc", 0, false},
      {"abcd", "abc", 0, false},
      {"bc", "abc", 2, false},
      {"é", "É", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.term + " in " + c.text);
    EXPECT_EQ(term_occurs_at(uni::decode(c.term), uni::decode(c.text), c.start), c.expected);
  }
}

TEST(ProvenanceTest, EmptyAndIdenticalTexts) {
  const Lexicon* lex = &pack();
  EXPECT_EQ(overlap_impl(lex, "我们开会。", "", {}, false), 0u);
  EXPECT_TRUE(provenance_mask(lex, "我们开会。", "", {}, true).empty());
  EXPECT_EQ(ordered_sourced_moved(lex, "我们开会。", "", {}), 0u);
  EXPECT_EQ(overlap_impl(lex, "", "", {}, true), 0u);

  const std::string text = "1. 今天, we meet！";
  EXPECT_EQ(overlap_impl(lex, text, text, {}, false), uni::char_count(text));
  EXPECT_EQ(overlap_impl(lex, text, text, {}, true), provenance_content_len(text));
  EXPECT_EQ(bits(provenance_mask(lex, text, text, {}, false)), std::string(uni::char_count(text), '1'));
  EXPECT_EQ(ordered_sourced_moved(lex, text, text, {}), 0u);
}

TEST(ProvenanceTest, EachRawCharacterIsConsumedOnce) {
  const Lexicon* lex = &pack();
  // Exact matches first; the further 是 find the remaining raw 十 by sound, then nothing.
  EXPECT_EQ(overlap_impl(nullptr, "是十", "是是是", {}, false), 1u);
  EXPECT_EQ(overlap_impl(lex, "是十", "是是是", {}, false), 2u);
  EXPECT_EQ(bits(provenance_mask(lex, "是十", "是是是", {}, false)), "110");
  // Sound-alike matches consume raw characters in order of their first occurrence: 杭 (hang) takes 行
  // (xing/hang) before 航 (hang), which leaves nothing for 星 (xing).
  EXPECT_EQ(bits(provenance_mask(lex, "十是", "事事事", {}, false)), "110");
  EXPECT_EQ(bits(provenance_mask(lex, "行航", "杭星", {}, false)), "10");
  EXPECT_EQ(bits(provenance_mask(lex, "航行", "杭星", {}, false)), "11");
  // An exact match is never taken away by an earlier sound-alike match: 十 is matched exactly even though
  // the preceding 是 could have consumed it by sound.
  EXPECT_EQ(bits(provenance_mask(lex, "十的", "是十", {}, false)), "01");
}

TEST(ProvenanceTest, SoundAlikeMatches) {
  const Lexicon* lex = &pack();
  const struct Case {
    std::string raw;
    std::string output;
    uint64_t with_pack;
  } cases[] = {
      {"四", "是", 1},  // shi against its fuzzy variant si
      {"是", "四", 1},  // and the other way round
      {"行", "航", 1},  // the second reading of 行
      {"的", "地", 1},  // both readings shared
      {"是", "在", 0},  // no sound in common
      {"是", "x", 0},   // no readings
      {"中", "中", 1},  // plain equality
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw + " / " + c.output);
    EXPECT_EQ(overlap_impl(lex, c.raw, c.output, {}, false), c.with_pack);
    EXPECT_EQ(overlap_impl(nullptr, c.raw, c.output, {}, false), c.raw == c.output ? 1u : 0u);
  }
}

TEST(ProvenanceTest, ContentOnlyDecidesWhatIsTested) {
  const Lexicon* lex = &pack();
  // Without the flag spaces and punctuation count and match raw spaces and punctuation.
  EXPECT_EQ(overlap_impl(lex, "a, b", "a, b!", {}, false), 4u);
  EXPECT_EQ(overlap_impl(lex, "a b", "a, b!", {}, false), 3u);
  // With it only content is tested; the rest is true in the mask from the start.
  EXPECT_EQ(overlap_impl(lex, "a b", "a, b!", {}, true), 2u);
  EXPECT_EQ(bits(provenance_mask(lex, "你好", "你好，世界！", {}, true)), "111001");
  EXPECT_EQ(bits(provenance_mask(lex, "你好", "你好，世界！", {}, false)), "110000");
  EXPECT_EQ(bits(provenance_mask(lex, "做", "1. 做", {}, true)), "1111");
}

TEST(ProvenanceTest, VocabularyOccurrencesAreSourced) {
  const Lexicon* lex = &pack();
  const auto vocab = terms({"GitHub", "ChatGPT"});
  // G and H are not in the raw text (only lower case is); the term covers them.
  EXPECT_EQ(overlap_impl(lex, "我用github", "我用GitHub", {}, false), 6u);
  EXPECT_EQ(overlap_impl(lex, "我用github", "我用GitHub", vocab, false), 8u);
  // Not an occurrence inside a longer Latin word.
  EXPECT_EQ(overlap_impl(lex, "我用github", "我用GitHubs", vocab, false), 6u);
  // A term backs text the raw text does not hold at all.
  EXPECT_EQ(bits(provenance_mask(lex, "用", "用ChatGPT。", vocab, true)), "111111111");
  // Inside a run of letters the boundaries rule every start out; overlapping occurrences are all examined
  // and each position counts once.
  EXPECT_EQ(overlap_impl(nullptr, "", "aaa", terms({"aa"}), false), 0u);
  EXPECT_EQ(overlap_impl(nullptr, "", "a-a-a", terms({"a-a"}), false), 5u);
  // Empty terms and terms longer than the output are ignored.
  EXPECT_EQ(overlap_impl(nullptr, "", "ab", terms({"", "abc"}), false), 0u);
  // Only tested positions are added: the comma inside a term is not content.
  EXPECT_EQ(overlap_impl(nullptr, "", "x,y", terms({"x,y"}), true), 2u);
}

TEST(ProvenanceTest, MovedCountsCharactersOffTheCommonOrder) {
  const Lexicon* lex = &pack();
  const struct Case {
    std::string raw;
    std::string output;
    std::vector<VocabularyTerm> vocab;
    uint64_t moved;
  } cases[] = {
      // Punctuating, deleting fillers and fixing a character keep the order.
      {"嗯我们今天去北京吧", "我们今天去北京。", {}, 0},
      {"我们在北京", "我们再北京", {}, 0},
      // Swapped clauses: the five characters of one clause fall off the common subsequence.
      {"我们去北京，然后去上海", "然后去上海，我们去北京", {}, 5},
      {"甲乙", "乙甲", {}, 1},
      // Sound-alike characters are the same for the common subsequence: 十 stands where 是 was.
      {"是的", "十的", {}, 0},
      {"是的", "的十", {}, 1},
      // A vocabulary term moves as one symbol.
      {"ChatGPT写代码", "写代码ChatGPT", {}, 3},
      {"ChatGPT写代码", "写代码ChatGPT", terms({"ChatGPT"}), 1},
      // Only content counts: moved punctuation is not a moved character.
      {"好，的", "好的，", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw + " / " + c.output);
    EXPECT_EQ(ordered_sourced_moved(lex, c.raw, c.output, c.vocab), c.moved);
  }
  // Without the pack 十 is a different character: unsourced, so still not moved.
  EXPECT_EQ(ordered_sourced_moved(nullptr, "是的", "的十", {}), 0u);
}

TEST(ProvenanceTest, MovedIsNotComputedBeyondTwoThousandCharacters) {
  const Lexicon* lex = &pack();
  const std::string swapped_raw = "我们去北京，然后去上海";
  const std::string swapped_out = "然后去上海，我们去北京";
  const size_t used = uni::char_count(swapped_raw);
  const std::string fill_to_limit(MOVED_MAX_CHARS - used, ' ');
  EXPECT_EQ(ordered_sourced_moved(lex, swapped_raw + fill_to_limit, swapped_out, {}), 5u);
  EXPECT_EQ(ordered_sourced_moved(lex, swapped_raw, swapped_out + fill_to_limit, {}), 5u);
  EXPECT_EQ(ordered_sourced_moved(lex, swapped_raw + fill_to_limit + " ", swapped_out, {}), 0u);
  EXPECT_EQ(ordered_sourced_moved(lex, swapped_raw, swapped_out + fill_to_limit + " ", {}), 0u);
}

TEST(ProvenanceTest, LongTextsOfManyDistinctCharacters) {
  // 2,000 distinct Han characters, half of them shared by sound with the pack's readings: the measures
  // stay exact on inputs at the size limit.
  const Lexicon* lex = &pack();
  std::u32string raw;
  std::u32string out;
  for (char32_t c = 0x3400; raw.size() < 1996; ++c) raw.push_back(c);
  raw += U"是在的行";
  out = raw.substr(1000) + raw.substr(0, 1000);
  out.replace(out.size() - 1004, 4, U"十再得航");
  const std::string r = uni::encode(raw);
  const std::string o = uni::encode(out);
  EXPECT_EQ(overlap_impl(lex, r, o, {}, true), 2000u);
  EXPECT_EQ(overlap_impl(nullptr, r, o, {}, true), 1996u);
  // The second half (996 characters and the four sound-alikes) keeps its order; the first half moved.
  EXPECT_EQ(ordered_sourced_moved(lex, r, o, {}), 1000u);
}

}  // namespace
}  // namespace lexicon
