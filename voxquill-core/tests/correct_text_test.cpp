// The dictation text path must not damage text that is already right, with the pack the build generates
// from open data: numbers survive the pinyin stages and the clean-up, common words survive the user's
// vocabulary, and ordinary correct sentences come out as they went in, while the recognizer confusions of
// our own list are still repaired.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "real_pack.hpp"
#include "voxquill/corrections.hpp"
#include "voxquill/disfluency.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/lexicon_spacing.hpp"
#include "voxquill/numerals.hpp"
#include "voxquill/unicode.hpp"

namespace {
using lexicon::Lexicon;

class CorrectTextTest : public lexicon_testing::RealPackTest {
 protected:
  // The dictation text path with default settings: clean-up, learned corrections (none), correction.
  static std::string dictate(const std::string& text, const std::string& vocabulary = "") {
    std::string s = disfluency::clean(pack(), text);
    s = corrections::apply_learned_corrections(pack(), s, std::nullopt, {});
    return lexicon::correct_with_config(pack(), s, {vocabulary, "all"});
  }

  // What the numeral step and the spacing alone make of the text.
  static std::string numerals_only(const std::string& text) {
    const numerals::WordPredicate is_word = [](std::string_view w) {
      return lexicon::lookup(pack(), w).found;
    };
    return lexicon::add_mixed_script_spaces(numerals::normalize_zh_numbers_with(text, is_word));
  }
};

std::string without_spaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// ---- numbers ------------------------------------------------------------------------------------------

TEST_F(CorrectTextTest, NumbersComeOutAsTheNumeralStepAloneMakesThem) {
  const char* const texts[] = {
      // The conversion's own examples.
      "三十个",
      "三个",
      "两个",
      "一天",
      "零个",
      "十天",
      "二十四小时",
      "五分钟",
      "二零二四年",
      "一二三个",
      "二三个",
      "三百五十块",
      "三百五块",
      "一万五千元",
      "一万五元",
      "一百零五个",
      "两千零二十四年",
      "三千万元",
      "三百万元",
      "三点五",
      "三点",
      "两点两",
      "零点五",
      "百分之五十",
      "百分之三点五",
      "百分之五点",
      "3万5千",
      "3千5",
      "3.5万",
      "2.5千米",
      "3亿",
      "1.5亿",
      "百度",
      "千年",
      "十分",
      "三月",
      "第二十",
      "十二点",
      "３个",
      // Spoken numbers the pinyin stages used to turn into words.
      "两千零十",
      "十万零十",
      "八块二毛一",
      "三点三刻",
      "幺两三四",
      "两千零十年",
      "我花了十万零十块",
      "一共八块二毛一",
      "现在三点三刻",
      "3万五千",
      "百分之二十五点五",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(lexicon::correct_with_config(pack(), text, {}), numerals_only(text));
  }
  // ... and the stretch next to a number is still corrected.
  EXPECT_EQ(lexicon::correct_with_config(pack(), "两千零十年我爱钟国", {}), "2010年我爱中国");
}

TEST_F(CorrectTextTest, NumeralRunsAreNoStutters) {
  const std::pair<const char*, const char*> cases[] = {
      {"一九九九年", "一九九九年"}, {"二〇〇〇年", "二〇〇〇年"}, {"九九九", "九九九"},
      {"1999年", "1999年"},         {"一九九八年", "一九九八年"}, {"一九一九年", "一九一九年"},
      {"三三三号", "三三三号"},     {"我我我想", "我想"},         {"好好好，走吧", "好，走吧"},
  };
  for (const auto& [text, expect] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(disfluency::clean(pack(), text), expect);
  }
}

// ---- common words and the vocabulary ------------------------------------------------------------------

TEST_F(CorrectTextTest, CommonWordsOfAnyLengthSurviveTheVocabulary) {
  struct Case {
    const char* text;
    const char* vocabulary;
    const char* expect;
  };
  const Case cases[] = {
      {"这件事的重要性", "钟瑶杏", "这件事的重要性"},
      {"他是一位科学家", "柯雪佳", "他是一位科学家"},
      {"我吃苹果", "平果", "我吃苹果"},
      // A misheard form of the term that is no common word is still replaced.
      {"我见到了钟要性", "钟瑶杏", "我见到了钟瑶杏"},
      {"我见到了柯学家", "柯雪佳", "我见到了柯雪佳"},
      {"苹果树", "平果树", "平果树"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.vocabulary);
    EXPECT_EQ(lexicon::correct_with_config(pack(), c.text, {c.vocabulary, "all"}), c.expect);
  }
}

// ---- correct sentences and recognizer confusions ------------------------------------------------------

// Correct sentences extracted from manpages-zh by the build (tools/lexicon-pack/extract_sentences.py): at
// most 1 % of them may change beyond numerals and spacing (tools/lexicon-pack/README.md has the figures).
constexpr size_t CHANGED_CEILING_PER_MILLE = 10;
TEST_F(CorrectTextTest, CorrectSentencesStayAsTheyAre) {
  const char* path = std::getenv("VOXQUILL_CORRECT_SENTENCES");
  ASSERT_NE(path, nullptr) << "VOXQUILL_CORRECT_SENTENCES is not set";
  const std::vector<std::string> sentences = read_lines(path);
  ASSERT_GE(sentences.size(), 2000u) << path;

  std::ostringstream report;
  size_t changed = 0;
  for (const std::string& s : sentences) {
    const std::string out = dictate(s);
    if (without_spaces(out) != without_spaces(numerals_only(s))) {
      ++changed;
      report << "  " << s << "\n  → " << out << "\n";
    }
  }
  std::cout << "correct-text evaluation: " << changed << " of " << sentences.size() << " sentences changed\n"
            << report.str();
  EXPECT_LE(changed * 1000, sentences.size() * CHANGED_CEILING_PER_MILLE)
      << changed << " of " << sentences.size() << " changed:\n"
      << report.str();
}

// Our own sentences with same-pinyin substitutions a recognizer makes (tests/data/correct-text/repairs.tsv:
// heard TAB meant): every one must still be repaired.
TEST_F(CorrectTextTest, RecognizerConfusionsAreRepaired) {
  const char* data = std::getenv("VOXQUILL_CORE_TEST_DATA");
  ASSERT_NE(data, nullptr);
  const std::vector<std::string> lines = read_lines(std::string(data) + "/correct-text/repairs.tsv");
  ASSERT_GE(lines.size(), 30u);
  std::ostringstream report;
  size_t kept = 0;
  for (const std::string& line : lines) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string heard = line.substr(0, tab);
    const std::string meant = line.substr(tab + 1);
    ASSERT_NE(heard, meant);
    // Repaired, and the repaired sentence is itself left as it is.
    const std::string repaired = dictate(heard);
    const std::string again = dictate(meant);
    if (repaired == meant && again == meant) {
      ++kept;
    } else {
      report << "  " << heard << " → " << repaired << " (meant " << meant << ", which gives " << again
             << ")\n";
    }
  }
  std::cout << "recognizer confusions: " << kept << " of " << lines.size() << " repaired\n" << report.str();
  EXPECT_EQ(kept, lines.size()) << report.str();
}

}  // namespace
