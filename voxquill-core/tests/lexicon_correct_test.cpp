// Transcript correction through the explicit-input forms, against the shared mini pack with a few more
// characters and English words.
#include "voxquill/lexicon_correct.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "mini_pack.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace {

using lexicon_testing::MiniPack;
namespace u = vq::unicode;

// The standard mini pack plus characters whose readings the cases below need:
//   语/雨/鱼 yu, 音/银 yin, 英 ying, 航 hang, 宗 zong, 实/施 shi, 性 xing, 助 zhu, 手 shou, 业 ye, 汗 han,
// all below the common-character rank, and English words on both sides of the known-word rank 96.
MiniPack extended_pack() {
  MiniPack p = MiniPack::standard();
  p.add_zh("语", "yu", 120)
      .add_zh("雨", "yu", 100)
      .add_zh("鱼", "yu", 100)
      .add_zh("音", "yin", 120)
      .add_zh("银", "yin", 100)
      .add_zh("英", "ying", 100)
      .add_zh("航", "hang", 100)
      .add_zh("宗", "zong", 100)
      .add_zh("实", "shi", 140)
      .add_zh("施", "shi", 100)
      .add_zh("性", "xing", 120)
      .add_zh("助", "zhu", 100)
      .add_zh("手", "shou", 100)
      .add_zh("业", "ye", 100)
      .add_zh("汗", "han", 100)
      .add_en("redid", 96)
      .add_en("remis", 95)
      .add_bias("Apple")
      .add_bias("Redis")
      .add_bias("Worlds")
      .add_bias("GPT4");
  return p;
}

const Lexicon& pack() {
  static const Lexicon lex = extended_pack().load();
  return lex;
}

LexiconUserConfig config(std::string vocabulary, std::string mode = "all") {
  return LexiconUserConfig{std::move(vocabulary), std::move(mode)};
}

std::u32string chars(std::string_view s) { return u::decode(s); }
std::string text(const std::u32string& s) { return u::encode(s); }

// ---- small string functions ---------------------------------------------------------------------------

TEST(LexiconCorrectLatinTest, WithinEdit1) {
  struct Case {
    std::string a, b;
    bool expected;
  } cases[] = {
      {"helo", "hello", true}, {"hello", "helo", true}, {"teh", "the", false},   {"abc", "ABC", true},
      {"ab", "abcd", false},   {"", "", true},          {"", "a", true},         {"", "ab", false},
      {"open", "opn", true},   {"open", "opne", false}, {"open", "oppen", true}, {"open", "opena", true},
      {"open", "xopen", true}, {"open", "opxn", true},  {"abcd", "bacd", false}, {"acb", "abcd", false},
      {"Ä", "ä", true},  // only A–Z fold: these compare as bytes, one byte apart
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b);
    EXPECT_EQ(within_edit1(c.a, c.b), c.expected);
  }
}

TEST(LexiconCorrectLatinTest, DoubledLettersAndTheirCollapse) {
  struct Case {
    std::string word;
    bool doubled;
    std::string collapsed;
  } cases[] = {
      {"Hello", true, "Helo"}, {"Helllo", true, "Helo"},
      {"bOOk", true, "bOk"},   {"bookkeeper", true, "bokeper"},
      {"AaB", true, "AB"},     {"a--b", false, "a--b"},
      {"1100", false, "1100"}, {"open", false, "open"},
      {"a'a", false, "a'a"},   {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(has_doubled_letter(c.word), c.doubled);
    EXPECT_EQ(collapse_latin_repeats(c.word), c.collapsed);
  }
}

// ---- rule stages --------------------------------------------------------------------------------------

TEST(LexiconCorrectRulesTest, UserRules) {
  struct Case {
    std::vector<Rule> rules;
    std::string in, out;
  } cases[] = {
      {{{"ai", "AI"}}, "我用ai写", "我用AI写"},
      {{{"ai", "AI"}}, "aid", "aid"},
      {{{"ai", "AI"}}, "Ai, AI and ai.", "AI, AI and AI."},
      {{{"ai", "AI"}}, "ai2 xai ai_ ai", "ai2 xai AI_ AI"},  // digits are word characters, _ is not
      {{{"ai", "AI"}}, "OpenAI", "OpenAI"},
      // A refused occurrence is skipped whole: the second "--" overlapping it is not looked at.
      {{{"--", "+"}}, "a---", "a---"},
      {{{"--", "+"}}, "a -- b", "a + b"},
      {{{"平果", "苹果"}}, "平果手机和大平果园", "苹果手机和大苹果园"},
      {{{"平果", "苹果"}}, "平 果", "平 果"},
      {{{"Ab", "x"}}, "ab AB Ab", "x x x"},
      // Rules apply in order, each on the output of the one before.
      {{{"a", "b"}, {"b", "c"}}, "a b", "c c"},
      {{{"b", "c"}, {"a", "b"}}, "a b", "b c"},
      {{{"", "x"}}, "abc", "abc"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(apply_user_rules(c.in, c.rules), c.out);
  }
}

TEST(LexiconCorrectRulesTest, BuiltInRuleMatchesFuzzyWordWindows) {
  const Rule rule{"open ai", "OpenAI"};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"open ai", "OpenAI"},
      {"opn ai", "OpenAI"},
      {"OPEN AI", "OpenAI"},
      {"oppen ai", "OpenAI"},
      {"ooopeen ai", "OpenAI"},  // only the collapsed form is within one edit
      {"open  ai", "OpenAI"},
      {"open\tai", "OpenAI"},
      {"open\u3000ai", "OpenAI"},  // any White_Space between the words
      {"I use open ai daily", "I use OpenAI daily"},
      {"the open ai, open ai", "the OpenAI, OpenAI"},
      {"用open ai写", "用OpenAI写"},
      {"opne ai", "opne ai"},    // two positions differ
      {"openai", "openai"},      // one Latin word
      {"open, ai", "open, ai"},  // the gap is not all whitespace
      {"open-ai", "open-ai"},    // one Latin word
      {"open", "open"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(apply_builtin_rule(c.in, rule), c.out);
  }
  // A window that fails moves the scan on by one word only, and matched windows do not overlap.
  EXPECT_EQ(apply_builtin_rule("open open ai ai", rule), "open OpenAI ai");
  EXPECT_EQ(apply_builtin_rule("a b a b", {"a b", "X"}), "X X");
  // One edit of slack per word is what the rule asks for, even for short words.
  EXPECT_EQ(apply_builtin_rule("I said at", {"ai", "AI"}), "AI said AI");
  // A non-ASCII left side replaces every occurrence, inside longer words too.
  EXPECT_EQ(apply_builtin_rule("平果平果园", {"平果", "苹果"}), "苹果苹果园");
  EXPECT_EQ(apply_builtin_rule("open ai", {" \t ", "x"}), "open ai");
}

TEST(LexiconCorrectRulesTest, ActiveBuiltInRulesDropThoseAUserRuleOverrides) {
  const Lexicon& lex = pack();
  ASSERT_EQ(lex.builtin_rules, (std::vector<Rule>{{"open ai", "OpenAI"}, {"chat gpt", "ChatGPT"}}));
  EXPECT_EQ(active_builtin_rules(lex, {}), lex.builtin_rules);
  EXPECT_EQ(active_builtin_rules(lex, {{"OPEN AI", "Open-AI"}}),
            (std::vector<Rule>{{"chat gpt", "ChatGPT"}}));
  EXPECT_EQ(active_builtin_rules(lex, {{"open  ai", "x"}, {"chatgpt", "y"}}), lex.builtin_rules);
}

// ---- English word stage -------------------------------------------------------------------------------

TEST(LexiconCorrectLatinTest, EnglishWordStage) {
  Lexicon lex = pack();
  // A spaced term first in the list: within one edit of ChatGPT, but terms with a space are skipped.
  lex.bias_terms.insert(lex.bias_terms.begin(), "Chat GPT");
  struct Case {
    std::string word, out;
    bool spends;
  } cases[] = {
      {"apple", "Apple", true},  // known word: only its capitalisation changes
      {"APPLE", "Apple", true},
      {"Apple", "Apple", false},  // already written as the term
      {"hello", "hello", false},  // known, no bias term of that spelling
      {"redid", "redid", false},  // rank 96 is known: within one edit of Redis, still stays
      {"REDID", "REDID", false},
      {"remis", "Redis", true},  // rank 95 is not known
      {"redis", "Redis", true},
      {"VoxQuil", "VoxQuill", true},
      {"VoxQuill", "VoxQuill", true},  // equal to a term: written again, and the budget is spent
      {"ChatGPT", "ChatGPT", true},
      {"voxxquiil", "VoxQuill", true},  // compared in its collapsed form voxquil
      {"worrld", "worrld", false},      // collapses to the known word world: meant as written
      {"world", "world", false},
      {"Worldss", "Worlds", true},  // collapsed Worlds is no known word: the term
      {"zebra", "zebra", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    size_t budget = 2;
    EXPECT_EQ(correct_latin_word(lex, c.word, active_builtin_rules(lex, {}), budget), c.out);
    EXPECT_EQ(budget, c.spends ? 1u : 2u);
  }
}

TEST(LexiconCorrectLatinTest, CollapsedWordThatIsABuiltInLeftSideTakesItsRightSide) {
  const Lexicon& lex = pack();
  const std::vector<Rule> rules{{"open ai", "OpenAI"}, {"KubeCtl", "kube-ctl"}, {"kubectl", "second"}};
  size_t budget = 4;
  EXPECT_EQ(correct_latin_word(lex, "kubecctl", rules, budget), "kube-ctl");
  EXPECT_EQ(budget, 3u);
  // Without a doubled letter the rules are not consulted.
  EXPECT_EQ(correct_latin_word(lex, "kubectl", rules, budget), "kubectl");
  EXPECT_EQ(budget, 3u);
  // A spent budget makes no further change.
  size_t spent = 0;
  EXPECT_EQ(correct_latin_word(lex, "kubecctl", rules, spent), "kubecctl");
  EXPECT_EQ(correct_latin_word(lex, "VoxQuil", rules, spent), "VoxQuil");
  EXPECT_EQ(spent, 0u);
}

// ---- replacements and vocabulary spans ------------------------------------------------------------------

TEST(LexiconCorrectSpansTest, ApplyReplacements) {
  struct Case {
    std::string in;
    std::vector<Replacement> reps;
    std::string out;
  } cases[] = {
      {"abcdef", {}, "abcdef"},
      {"abcdef", {{0, 2, U"XY"}, {4, 2, U"Z"}}, "XYcdZ"},
      {"abcdef", {{1, 1, U"中国"}, {2, 0, U"+"}, {5, 1, U""}}, "a中国+cde"},
      {"abc", {{3, 0, U"!"}}, "abc!"},
      {"雨音银航", {{0, 2, U"语音"}, {2, 2, U"银行"}}, "语音银行"},
      // Malformed lists are a caller's bug; they must not corrupt the text.
      {"abc", {{5, 1, U"x"}}, "abc"},
      {"abcdef", {{2, 2, U"X"}, {3, 1, U"Y"}}, "abXef"},
      {"abc", {{1, 9, U"X"}}, "aX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::u32string s = chars(c.in);
    apply_replacements(s, c.reps);
    EXPECT_EQ(text(s), c.out);
  }
}

TEST(LexiconCorrectSpansTest, CollapseVocabSpans) {
  const std::vector<VocabularyTerm> terms{{U"AI"}, {U"语音"}, {U"AI助手"}, {U""}};
  struct Case {
    std::string in;
    std::u32string out;
  } cases[] = {
      {"MAIL", U"MAIL"},  // alphanumeric on both edges
      {"用AI写", U"用\uF000写"},
      {"ai and Ai", U"\uF000 and \uF000"},
      {"AI2", U"AI2"},
      {"说语音了", U"说语音了"},  // ideographs on both edges
      {"，语音，", U"，\uF001，"},
      {"AI语音", U"\uF000\uF001"},  // a Latin letter next to an ideograph is a boundary
      {"AI助手", U"\uF000助手"},    // the first term in list order wins at a position
      {"", U""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(collapse_vocab_spans(chars(c.in), terms), c.out);
  }
  EXPECT_EQ(collapse_vocab_spans(U"text", {}), U"text");
  // Placeholders follow the term's position in the list.
  std::vector<VocabularyTerm> many(200);
  many[150].chars.push_back(U'x');
  EXPECT_EQ(collapse_vocab_spans(U"a x", many), U"a \uF096");
}

// ---- user-term index and the user-term stage ----------------------------------------------------------

TEST(LexiconCorrectUserTermsTest, IndexHoldsCjkTermsOfTwoToSixCharactersWithAKey) {
  const UserTermIndex index(
      pack(), {"AI", "语", "语音", "我们", "语X", "语音助手", "雨音助手语音语", "雨音助手语音", "语音"});
  EXPECT_EQ(index.lengths(), (std::vector<size_t>{6, 4, 2}));
  EXPECT_EQ(index.entries(2), (std::vector<UserTermEntry>{{"yu'yin", U"语音"}, {"yu'yin", U"语音"}}));
  EXPECT_EQ(index.entries(4), (std::vector<UserTermEntry>{{"yu'yin'zhu'shou", U"语音助手"}}));
  EXPECT_EQ(index.entries(6).size(), 1u);
  EXPECT_TRUE(index.entries(3).empty());
  EXPECT_FALSE(index.empty());
  EXPECT_TRUE(UserTermIndex(pack(), {"AI", "我们"}).empty());
}

TEST(LexiconCorrectUserTermsTest, UserTermStage) {
  struct Case {
    std::string name;
    std::vector<std::string> terms;
    std::string run, out;
    size_t spent;
  } cases[] = {
      {"exact pinyin", {"语音"}, "我说雨音", "我说语音", 1},
      {"fuzzy pinyin", {"语音"}, "雨英", "语音", 1},
      {"exact beats fuzzy", {"鱼英", "语音"}, "雨音", "语音", 1},
      {"list order among exact", {"鱼银", "语音"}, "雨音", "鱼银", 1},
      {"an occurrence stays", {"雨音", "语音"}, "语音", "语音", 0},
      {"longest first", {"鱼银", "语音助手"}, "雨音助手", "语音助手", 1},
      {"common two-character word", {"实时"}, "事实", "事实", 0},
      {"rank 149 is not protected", {"实时"}, "实施", "实时", 1},
      {"three characters around a common word", {"实时性"}, "事实行", "实时性", 1},
      {"no reading, no key", {"语音"}, "我们", "我们", 0},
      {"scan goes on after a replacement", {"语音"}, "雨音雨音", "语音语音", 2},
      {"no term fits", {"语音助手"}, "雨音", "雨音", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UserTermIndex index(pack(), c.terms);
    size_t budget = 4;
    const std::u32string run = chars(c.run);
    const std::u32string out = correct_user_terms_run(pack(), run, index, budget);
    EXPECT_EQ(text(out), c.out);
    EXPECT_EQ(out.size(), run.size());
    EXPECT_EQ(budget, 4 - c.spent);
  }
}

// Heard characters that read as frequent words (each piece counted from one per billion words, the classes
// adding up to a frequent word's) are right as written: no vocabulary term replaces them.
TEST(LexiconCorrectUserTermsTest, HeardCharactersThatReadAsFrequentWordsStay) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, uint8_t>> classes;  // word, frequency class
    std::string out;
    bool frequent;
  } cases[] = {
      {"no classes in the pack", {}, "时在", false},
      {"two frequent characters", {{"是", 70}, {"再", 65}}, "是再", true},
      {"just as likely as a frequent word", {{"是", 60}, {"再", 65}}, "是再", true},
      {"one rare character", {{"是", 70}, {"再", 30}}, "时在", false},
      {"a little less likely than a frequent word", {{"是", 60}, {"再", 64}}, "时在", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LexiconBuilder builder(pack());
    for (const auto& [word, cls] : c.classes) {
      ZhEntry entry = pack().zh_word(word).value_or(ZhEntry{{}, 100});
      entry.frequency = cls;
      builder.add_zh_line(lexicon_testing::zh_entry_line(word, entry));
    }
    const Lexicon lex = std::move(builder).finish();
    EXPECT_EQ(reads_as_frequent_words(lex, chars("是再")), c.frequent);
    const UserTermIndex index(lex, {"时在"});
    size_t budget = 4;
    EXPECT_EQ(text(correct_user_terms_run(lex, chars("是再"), index, budget)), c.out);
  }
}

TEST(LexiconCorrectUserTermsTest, StopsWhenTheBudgetIsSpent) {
  const UserTermIndex index(pack(), {"语音"});
  size_t budget = 4;
  EXPECT_EQ(text(correct_user_terms_run(pack(), chars("雨音雨音雨音雨音雨音"), index, budget)),
            "语音语音语音语音雨音");
  EXPECT_EQ(budget, 0u);
  EXPECT_EQ(text(correct_user_terms_run(pack(), chars("雨音"), index, budget)), "雨音");
  size_t one = 1;
  EXPECT_EQ(text(correct_user_terms_run(pack(), chars(""), index, one)), "");
  EXPECT_EQ(text(correct_user_terms_run(pack(), chars("雨音"), UserTermIndex{}, one)), "雨音");
  EXPECT_EQ(one, 1u);
}

// ---- lexicon stage ------------------------------------------------------------------------------------

TEST(LexiconCorrectLexiconStageTest, LexiconStage) {
  struct Case {
    std::string name;
    std::string run, out;
    size_t spent;
    std::vector<std::string> terms = {};
  } cases[] = {
      {"exact pinyin, shared character", "去银航", "去银行", 1},
      {"no shared character", "音航", "音航", 0},
      {"fuzzy pinyin of a word of rank 150 or more", "宗国", "中国", 1},
      {"exact pinyin at rank 110", "航业", "行业", 1},
      {"fuzzy pinyin below rank 150", "汗业", "汗业", 0},
      {"a pack word is covered by the segmentation", "实施", "实施", 0},
      {"only uncovered stretches", "中国宗国", "中国中国", 1},
      {"all common characters", "是事", "是事", 0},
      {"rank 149 is not a common character", "是时", "时事", 1},
      {"a user term is covered too", "银杭银航", "银杭银行", 1, {"银杭"}},
      {"two windows", "银航宗国", "银行中国", 2},
      {"", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LexiconBuilder builder(pack());
    if (!c.terms.empty()) builder.set_char_readings(U'杭', "hang");
    const Lexicon lex = std::move(builder).finish();
    const UserTermIndex index(lex, c.terms);
    size_t budget = 4;
    const std::u32string run = chars(c.run);
    const std::u32string out = correct_lexicon_run(lex, run, index, budget);
    EXPECT_EQ(text(out), c.out);
    EXPECT_EQ(out.size(), run.size());
    EXPECT_EQ(budget, 4 - c.spent);
  }
}

// With frequency classes, a lexicon word replaces what was heard only when it is clearly more likely than the
// heard characters read as words, and it never changes a character of a frequent word; a function word's
// character is never written over a heard character that is none.
TEST(LexiconCorrectLexiconStageTest, ReplacementsWeighFrequenciesAndSpareFrequentWords) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, uint8_t>> classes;  // word, frequency class
    std::string run, out;
    std::vector<std::pair<std::string, std::string>> tags = {};  // one-character word, part-of-speech tag
  } cases[] = {
      {"without classes the rank decides", {}, "去银航", "去银行"},
      {"the word far more likely than the characters",
       {{"银", 40}, {"航", 40}, {"银行", 50}},
       "去银航",
       "去银行"},
      {"the characters about as likely", {{"银", 60}, {"航", 70}, {"银行", 50}}, "去银航", "去银航"},
      {"a fuzzy candidate needs a wider margin", {{"宗", 50}, {"国", 57}, {"中国", 45}}, "宗国", "宗国"},
      {"a fuzzy candidate far more likely", {{"宗", 30}, {"国", 40}, {"中国", 60}}, "宗国", "中国"},
      {"the changed character inside a frequent word",
       {{"银", 40}, {"航", 40}, {"银行", 50}, {"国银航", 40}},
       "中国银航",
       "中国银航"},
      {"a function word written over a noun",
       {{"银", 40}, {"航", 40}, {"银行", 50}},
       "去银航",
       "去银航",
       {{"航", "n"}, {"行", "c"}}},
      {"an auxiliary written over a noun",
       {{"银", 40}, {"航", 40}, {"银行", 50}},
       "去银航",
       "去银航",
       {{"航", "n"}, {"行", "uj"}}},
      {"a function word over a function word",
       {{"银", 40}, {"航", 40}, {"银行", 50}},
       "去银航",
       "去银行",
       {{"航", "d"}, {"行", "c"}}},
      {"a measure word is no function word",
       {{"银", 40}, {"航", 40}, {"银行", 50}},
       "去银航",
       "去银行",
       {{"航", "n"}, {"行", "q"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LexiconBuilder builder(pack());
    for (const auto& [word, cls] : c.classes) {
      ZhEntry entry = pack().zh_word(word).value_or(ZhEntry{{}, 100});
      entry.frequency = cls;
      builder.add_zh_line(lexicon_testing::zh_entry_line(word, entry));
    }
    for (const auto& [word, tag] : c.tags) {
      ZhEntry entry = pack().zh_word(word).value_or(ZhEntry{{}, 100});
      entry.pos = {};
      std::copy(tag.begin(), tag.end(), entry.pos.begin());
      if (const auto cls = std::find_if(c.classes.begin(), c.classes.end(),
                                        [&](const auto& wc) { return wc.first == word; });
          cls != c.classes.end()) {
        entry.frequency = cls->second;
      }
      builder.add_zh_line(lexicon_testing::zh_entry_line(word, entry));
    }
    const Lexicon lex = std::move(builder).finish();
    size_t budget = 4;
    EXPECT_EQ(text(correct_lexicon_run(lex, chars(c.run), UserTermIndex{}, budget)), c.out);
  }
}

TEST(LexiconCorrectLexiconStageTest, CandidateEqualToTheWindowIsFreeAndSkipsTheWindow) {
  // Index words that are not pack words: only a hand-made table can offer a window itself as a candidate.
  LexiconBuilder builder(pack());
  builder.add_pinyin_entry("yu'yin", "雨音", 120);
  builder.add_pinyin_entry("yin'yu", "音语", 120);
  const Lexicon lex = std::move(builder).finish();
  size_t budget = 1;
  // Had the scan moved on by one, 音鱼 would have become 音语.
  EXPECT_EQ(text(correct_lexicon_run(lex, chars("雨音鱼"), UserTermIndex{}, budget)), "雨音鱼");
  EXPECT_EQ(budget, 1u);
  EXPECT_EQ(text(correct_lexicon_run(lex, chars("鱼音鱼"), UserTermIndex{}, budget)), "雨音鱼");
  EXPECT_EQ(budget, 0u);
}

TEST(LexiconCorrectLexiconStageTest, EmptyWordTableTriesEveryWindow) {
  // The pack's readings and index without its word table.
  LexiconBuilder builder;
  pack().for_each_char_readings([&](char32_t c, std::string_view r) { builder.set_char_readings(c, r); });
  pack().for_each_pinyin_bucket([&](std::string_view key, const PinyinBucket& bucket) {
    for (const PinyinEntry e : bucket) builder.add_pinyin_entry(key, e.word, e.rank);
  });
  Lexicon lex = std::move(builder).finish();
  lex.max_word_chars = pack().max_word_chars;
  lex.bias_terms = pack().bias_terms;
  lex.builtin_rules = pack().builtin_rules;
  lex.disfluency_enabled = pack().disfluency_enabled;
  size_t budget = 4;
  // 是 and 事 are common characters of the full table; without it the window is tried.
  EXPECT_EQ(text(correct_lexicon_run(lex, chars("是事"), UserTermIndex{}, budget)), "事实");
  EXPECT_EQ(budget, 3u);
}

// ---- the pipeline -------------------------------------------------------------------------------------

TEST(LexiconCorrectPipelineTest, WithThePack) {
  struct Case {
    std::string name;
    LexiconUserConfig cfg;
    std::string in, out;
  } cases[] = {
      {"every stage", config("语音, ai=AI"), "我用ai写雨音，去银航取三十块，opn ai和VoxQuil",
       "我用 AI 写语音，去银行取30块，OpenAI 和 VoxQuill"},
      {"user rule then spacing", config("ai=AI"), "我用ai写", "我用 AI 写"},
      {"built-in before user rule", config("OpenAI=Open AI"), "opn ai", "Open AI"},
      {"user rule overrides the built-in rule", config("OPEN AI=Open Intelligence"), "open ai, opn ai",
       "Open Intelligence, opn ai"},
      // The English stage still sees what a user rule wrote: Open-AI is one edit from the bias term.
      {"user rule output meets the English stage", config("OPEN AI=Open-AI"), "open ai", "OpenAI"},
      {"mode en: user terms, no lexicon stage", config("语音", "en"), "雨音银航 VoxQuil",
       "语音银航 VoxQuill"},
      {"mode zh: no English stage", config("语音", "zh"), "雨音银航 VoxQuil", "语音银行 VoxQuil"},
      {"other mode: user terms only", config("语音", "none"), "雨音银航 VoxQuil", "语音银航 VoxQuil"},
      {"empty mode", config("", ""), "银航 VoxQuil", "银航 VoxQuil"},
      {"three-letter words stay", config(""), "gpt and gpt4", "gpt and GPT4"},
      {"numerals with the word predicate", config(""), "百度三十个3亿", "百度30个3亿"},
      // The right side of a rule is also a vocabulary term, so the lexicon stage leaves it alone.
      {"a rule's right side is kept", config("钱=银航"), "钱银航", "银航银航"},
      {"a Chinese user rule's output is walked", config("钱=银航取"), "钱", "银行取"},
      {"user-term budget", config("语音", "en"), "雨音，雨音，雨音，雨音，雨音",
       "语音，语音，语音，语音，雨音"},
      {"lexicon budget", config(""), "银航，银航，银航，银航，银航", "银行，银行，银行，银行，银航"},
      {"English budget", config(""), "VoxQuil VoxQuil VoxQuil VoxQuil VoxQuil",
       "VoxQuill VoxQuill VoxQuill VoxQuill VoxQuil"},
      {"equal terms spend the budget", config(""), "VoxQuill VoxQuill VoxQuill VoxQuill VoxQuil",
       "VoxQuill VoxQuill VoxQuill VoxQuill VoxQuil"},
      {"English and lexicon share the budget", config(""), "VoxQuil VoxQuil VoxQuil，银航，银航",
       "VoxQuill VoxQuill VoxQuill，银行，银航"},
      {"the budgets are separate", config("语音"), "银航银航银航银航雨音", "银行银行银行银行语音"},
      {"empty", config("语音, ai=AI"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(correct_with_config(&pack(), c.in, c.cfg), c.out);
  }
}

TEST(LexiconCorrectPipelineTest, WithoutThePack) {
  struct Case {
    std::string name;
    LexiconUserConfig cfg;
    std::string in, out;
  } cases[] = {
      {"user rule, spacing", config("ai=AI"), "我用ai写", "我用 AI 写"},
      {"numerals without the predicate", config(""), "百度三十个3亿", "100度30个300000000"},
      {"no built-in rules, no English stage", config(""), "opn ai VoxQuil", "opn ai VoxQuil"},
      {"vocabulary terms are not matched", config("语音"), "雨音", "雨音"},
      {"mode plays no part", config("ai=AI", "none"), "ai", "AI"},
      {"empty", config(""), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(correct_with_config(nullptr, c.in, c.cfg), c.out);
  }
}

TEST(LexiconCorrectPipelineTest, TextNeedingNoChangeComesBackByteIdentical) {
  const std::string texts[] = {
      "Hello world, 中国人民 are here.\n\t3个",
      "  spaces   and\ttabs\r\n\r\n",
      "中国 OpenAI 和 VoxQuill",
      "malformed \xFF\xFE bytes \xE4\xB8 and 中\xC3",
      "emoji 😀 and ﬁ ligature, ＡＢＣ full width, 한국어",
      "https://example.com/a?b=c 和 v2.0",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    EXPECT_EQ(correct_with_config(&pack(), t, config("语音, ai=AI")), t);
    EXPECT_EQ(correct_with_config(nullptr, t, config("语音")), t);
  }
}

TEST(LexiconCorrectPipelineTest, LongTextsKeepTheBudgets) {
  // Two thousand characters full of candidates: only four of each kind are replaced.
  // The lexicon budget goes to 银航 and VoxQuil in turn, so it lasts two repetitions.
  std::string in, expected;
  for (int i = 0; i < 150; ++i) {
    in += "雨音，银航 VoxQuil。";
    expected += i < 4 ? "语音，" : "雨音，";
    expected += i < 2 ? "银行 VoxQuill。" : "银航 VoxQuil。";
  }
  ASSERT_GE(u::char_count(in), 2000u);
  EXPECT_EQ(correct_with_config(&pack(), in, config("语音")), expected);
}

TEST(LexiconCorrectPipelineTest, GlobalFormsReadThePublishedPackAndTheProvider) {
  // Nothing in this test program publishes a pack, so the reduced path runs.
  ASSERT_EQ(current(), nullptr);
  EXPECT_EQ(correct("ai三十个"), "ai30个");
  EXPECT_EQ(correct_with_config("ai", config("ai=AI")), "AI");
  ASSERT_TRUE(install_user_config([] { return config("ai=AI"); }));
  EXPECT_EQ(correct("ai三十个"), "AI30个");
}

}  // namespace
}  // namespace lexicon
