// The dictation text path must not damage text that is already right, with the pack the build generates
// from open data: numbers survive the pinyin stages and the clean-up, common words survive the user's
// vocabulary, and ordinary correct sentences come out as they went in, while the recognizer confusions of
// our own list are still repaired.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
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

// Time, locality and function words never replace what was heard, yet they are among the most frequent words
// of the language: a colleague's name that sounds like one must leave it alone, and it is no suspect either.
TEST_F(CorrectTextTest, FrequentWordsOfEveryTagSurviveNamesThatSoundAlike) {
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      // time words (t)
      {"我们上午开会", "尚武"},
      {"明天见", "明田"},
      {"晚上吃饭", "万尚"},
      {"下午三点到", "夏武"},
      {"今天很忙", "金添"},
      // locality words (f)
      {"以前我不知道", "易倩"},
      {"以后再说", "易厚"},
      // function words below the common band (c, r)
      {"请及时回复", "纪诗"},
      {"其中一个人", "齐众"},
      // two frequent one-character words that jieba writes together without a count of their own (即是)
      {"后者即是风险投资的对象", "纪诗"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.name);
    EXPECT_EQ(dictate(c.text, c.name), c.text);
    EXPECT_EQ(corrections::detect_candidate_suspects(pack(), c.text, std::vector<std::string>{c.name}, {}),
              std::vector<corrections::CandidateSuggestion>{});
  }
}

// A content character heard where a function word sounds alike was said as heard: the recognizer knows the
// few function words of the language, and their high frequency comes from the grammar, not from what was
// said. Each heard character below is a noun; the word that sounds alike starts or ends with a function word.
TEST_F(CorrectTextTest, HeardCharactersStayWhereOnlyAFunctionWordSoundsAlike) {
  const char* const texts[] = {
      "力是压大的，胆是吓大的。",                // 胆是, not 但是
      "小小一方纸能把一个人的空疏都掩盖起来。",  // 纸能, not 只能
      "他把纸能折的都折了。",                    // 纸能, not 只能
      "贤愚共受其益。",                          // 其益, not 其一
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(dictate(text), text);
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

// Sayings, proverbs and quotations from fortunes-zh, closer to speech than the manual pages, corrected with a
// vocabulary of colleagues' names after the clean-up: the share changed by the vocabulary and lexicon stages
// (numerals and spacing are intended changes; what the clean-up does is its own rules' business). Sentences
// of the sources that write the modern language may change in at most 1 %. The whole collection also holds
// classical lines with a modern character (Song ci, the Caigentan), where a character standing alone reads
// to a frequency model just like a misrecognition; its share may not grow beyond the 3 % of today
// (tools/lexicon-pack/README.md has the figures).
TEST_F(CorrectTextTest, SpokenSentencesStayAsTheyAreWithNamesInTheVocabulary) {
  struct Corpus {
    const char* variable;
    size_t min_sentences;
    size_t changed_ceiling_per_mille;
  };
  const Corpus corpora[] = {
      {"VOXQUILL_SPOKEN_SENTENCES", 700, 10},
      {"VOXQUILL_SAYINGS_SENTENCES", 900, 30},
  };
  const std::string names = "尚武, 易倩, 明田, 万尚, 钟瑶杏, 柯雪佳, 齐众, 纪诗";
  for (const Corpus& corpus : corpora) {
    SCOPED_TRACE(corpus.variable);
    const char* path = std::getenv(corpus.variable);
    ASSERT_NE(path, nullptr) << corpus.variable << " is not set";
    const std::vector<std::string> sentences = read_lines(path);
    ASSERT_GE(sentences.size(), corpus.min_sentences) << path;

    std::ostringstream report;
    size_t changed = 0;
    for (const std::string& s : sentences) {
      const std::string cleaned = disfluency::clean(pack(), s);
      const std::string out = lexicon::correct_with_config(pack(), cleaned, {names, "all"});
      if (without_spaces(out) != without_spaces(numerals_only(cleaned))) {
        ++changed;
        report << "  " << cleaned << "\n  → " << out << "\n";
      }
    }
    std::cout << "spoken-text evaluation (" << corpus.variable << "): " << changed << " of "
              << sentences.size() << " sentences changed\n"
              << report.str();
    EXPECT_LE(changed * 1000, sentences.size() * corpus.changed_ceiling_per_mille)
        << changed << " of " << sentences.size() << " changed:\n"
        << report.str();
  }
}

// ---- the trap table -----------------------------------------------------------------------------------

// One trap: a frequent two-character word, a name of the same pinyin written with other characters, and a
// misheard form of that name (the same pinyin with yet other characters).
struct Trap {
  std::string word;
  std::string name;
  std::string misheard;
  std::string sentence;  // a corpus sentence holding the word, or the word alone
};

std::string replace_first(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Builds the table from the pack's own lines, which run from the most frequent word down: the `count` most
// frequent words of two CJK ideographs whose characters have readings, each with the first pair of other
// characters of the same primary readings (characters taken in frequency order) that is no pack word.
std::vector<Trap> build_traps(const Lexicon& lex, size_t count, const std::vector<std::string>& corpus) {
  namespace u = vq::unicode;
  const char* dir = std::getenv("VOXQUILL_LEXICON_PACK_DIR");
  if (dir == nullptr) return {};
  auto lines = lexicon::read_gz_lines(std::filesystem::path(dir) / lexicon::ZH_FILE);
  if (!lines) return {};
  const auto primary = [&](char32_t c) -> std::string {
    const auto r = lex.char_readings(c);
    return r ? std::string(r->substr(0, r->find('/'))) : std::string();
  };
  // The 3,500 most frequent characters, by primary reading, most frequent first.
  std::map<std::string, std::vector<char32_t>> by_reading;
  std::vector<std::u32string> words;
  size_t chars_seen = 0;
  for (const std::string& line : *lines) {
    const std::u32string w = u::decode(line.substr(0, line.find('\t')));
    if (w.size() == 1 && chars_seen < 3500 && lexicon::is_cjk(w[0]) && !primary(w[0]).empty()) {
      by_reading[primary(w[0])].push_back(w[0]);
      ++chars_seen;
    } else if (w.size() == 2 && words.size() < count && lexicon::is_cjk(w[0]) && lexicon::is_cjk(w[1]) &&
               !primary(w[0]).empty() && !primary(w[1]).empty()) {
      words.push_back(w);
    }
  }
  // Two characters sounding like `w`, none of them in `avoid`, that make no pack word.
  const auto sound_alike = [&](const std::u32string& w,
                               const std::u32string& avoid) -> std::optional<std::u32string> {
    const auto& firsts = by_reading[primary(w[0])];
    const auto& seconds = by_reading[primary(w[1])];
    for (size_t i = 0; i < firsts.size() && i < 8; ++i) {
      if (avoid.find(firsts[i]) != std::u32string::npos) continue;
      for (size_t j = 0; j < seconds.size() && j < 8; ++j) {
        if (avoid.find(seconds[j]) != std::u32string::npos || seconds[j] == firsts[i]) continue;
        const std::u32string pair{firsts[i], seconds[j]};
        if (!lex.has_zh_word(u::encode(pair))) return pair;
      }
    }
    return std::nullopt;
  };
  std::vector<Trap> traps;
  for (const std::u32string& w : words) {
    const auto name = sound_alike(w, w);
    if (!name) continue;
    const auto misheard = sound_alike(w, w + *name);
    if (!misheard) continue;
    Trap trap{u::encode(w), u::encode(*name), u::encode(*misheard), u::encode(w)};
    const auto holder = std::find_if(corpus.begin(), corpus.end(), [&](const std::string& s) {
      return s.find(trap.word) != std::string::npos;
    });
    if (holder != corpus.end()) trap.sentence = *holder;
    traps.push_back(std::move(trap));
  }
  return traps;
}

// For each of the 2,000 most frequent two-character words, its name-alike in the vocabulary while a correct
// sentence holds the word: the word survives in at least 99 % of the traps and is never a suspect, while a
// misheard form of the name in the same sentence still becomes the name in at least 90 %
// (tools/lexicon-pack/README.md has the figures).
constexpr size_t TRAP_WORDS = 2000;
constexpr size_t SURVIVAL_FLOOR_PER_MILLE = 990;
constexpr size_t NAME_REPAIR_FLOOR_PER_MILLE = 900;
TEST_F(CorrectTextTest, FrequentWordsSurviveTheirNameAlikes) {
  std::vector<std::string> corpus;
  for (const char* var : {"VOXQUILL_SPOKEN_SENTENCES", "VOXQUILL_CORRECT_SENTENCES"}) {
    const char* path = std::getenv(var);
    ASSERT_NE(path, nullptr) << var << " is not set";
    for (std::string& line : read_lines(path)) corpus.push_back(std::move(line));
  }
  const std::vector<Trap> traps = build_traps(*pack(), TRAP_WORDS, corpus);
  ASSERT_GE(traps.size(), TRAP_WORDS * 9 / 10) << "too few traps could be built";

  std::ostringstream lost, suspected, unrepaired;
  size_t survived = 0, repaired = 0, suspects = 0;
  for (const Trap& t : traps) {
    const std::string plain = dictate(t.sentence);
    const std::string with_name = dictate(t.sentence, t.name);
    if (with_name == plain) {
      ++survived;
    } else {
      lost << "  " << t.word << " / " << t.name << ": " << t.sentence << " → " << with_name << "\n";
    }
    for (const auto& s :
         corrections::detect_candidate_suspects(pack(), plain, std::vector<std::string>{t.name}, {})) {
      if (s.observed == t.word) {
        ++suspects;
        suspected << "  " << t.word << " / " << t.name << ": " << plain << "\n";
      }
    }
    const std::string heard = replace_first(t.sentence, t.word, t.misheard);
    const std::string meant = replace_first(t.sentence, t.word, t.name);
    const std::string out = dictate(heard, t.name);
    if (out == dictate(meant, t.name)) {
      ++repaired;
    } else {
      unrepaired << "  " << t.misheard << " → " << t.name << ": " << heard << " → " << out << "\n";
    }
  }
  std::cout << "trap table: " << traps.size() << " traps; the word survives in " << survived
            << ", is a suspect in " << suspects << "; the misheard name is repaired in " << repaired << "\n"
            << "words lost:\n"
            << lost.str() << "suspects:\n"
            << suspected.str() << "names not repaired:\n"
            << unrepaired.str();
  EXPECT_GE(survived * 1000, traps.size() * SURVIVAL_FLOOR_PER_MILLE) << lost.str();
  EXPECT_EQ(suspects, 0u) << suspected.str();
  EXPECT_GE(repaired * 1000, traps.size() * NAME_REPAIR_FLOOR_PER_MILLE) << unrepaired.str();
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
