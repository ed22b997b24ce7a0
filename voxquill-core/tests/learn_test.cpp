#include "voxquill/learn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mini_pack.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/pinyin.hpp"
#include "voxquill/unicode.hpp"

namespace learn {
namespace {

std::vector<std::string> texts(const std::vector<Token>& tokens) {
  std::vector<std::string> out;
  for (const Token& t : tokens) out.emplace_back(t.text);
  return out;
}

TEST(LearnTokensTest, TokenizeCoversTheText) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
  } cases[] = {
      {"Hello, 世界 abc123", {"Hello", ",", " ", "世", "界", " ", "abc123"}},
      {"don't C++ a.b", {"don", "'", "t", " ", "C", "+", "+", " ", "a", ".", "b"}},
      {"한국 ไทย かな", {"한", "국", " ", "ไ", "ท", "ย", " ", "か", "な"}},
      {"ＡＢ３ Ä", {"Ａ", "Ｂ", "３", " ", "Ä"}},
      {"cafe\u0301s \u0301x", {"cafe\u0301s", " ", "\u0301x"}},
      {"Straße²", {"Straße²"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<Token> tokens = tokenize(c.text);
    EXPECT_EQ(texts(tokens), c.tokens);
    std::string joined;
    size_t index = 0;
    for (const Token& t : tokens) {
      EXPECT_EQ(t.char_start, index);
      joined.append(t.text);
      index += vq::unicode::char_count(t.text);
    }
    EXPECT_EQ(joined, c.text);
  }
}

TEST(LearnTokensTest, Units) {
  struct Case {
    std::string text;
    size_t units;
  } cases[] = {
      {"Hello, 世界 abc123", 6},
      {"2024", 4},
      {"你好", 2},
      {"a", 2},
      {"7", 1},
      {"한국", 2},
      {"ＡＢ３", 3},
      {"!?, ", 0},
      {"x1 22", 4},
      {"C++", 2},
      {"٣٤", 2},
      {"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(units(c.text), c.units);
  }
}

TEST(LearnTokensTest, TrimWrapperEndAndBareWord) {
  struct Case {
    std::string text;
    std::string trimmed;
    std::string bare;
    size_t leading;
  } cases[] = {
      {"U.S.", "U.S.", "U.S.", 0},
      {"etc.", "etc.", "etc", 0},
      {"(hello),", "(hello", "hello", 1},
      {"a...", "a...", "a.", 0},
      {"...", "...", "", 0},
      {"\"Ph.D.\")", "\"Ph.D.", "Ph.D.", 1},
      {"x2.", "x2.", "x2.", 0},
      {"2.", "2.", "2", 0},
      {"end.)", "end.", "end", 0},
      {"a.).", "a.).", "a.", 0},
      {"R&D!", "R&D", "R&D", 0},
      {"#tag", "#tag", "#tag", 0},
      {"  ", "", "", 2},
      {"e\u0301", "e\u0301", "e\u0301", 0},
      {"x!\u0301\u0302", "x", "x", 0},
      {"\u0301", "", "", 1},
      {"“引号”", "“引号", "引号", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trim_wrapper_end(c.text), c.trimmed);
    EXPECT_EQ(bare_word(c.text), (BareWord{c.bare, c.leading}));
  }
}

// A field holding `before`, then the inserted text, then `after`.
Baseline field(const std::string& before, const std::string& inserted, const std::string& after) {
  auto b = Baseline::make(before + inserted + after, before.size(), before.size() + inserted.size());
  EXPECT_TRUE(b);
  return *b;
}

TEST(LearnBaselineTest, MakeChecksOffsets) {
  auto b = Baseline::make("我用 Fiegma 做设计", 3, 6);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->span_start(), 1);
  EXPECT_EQ(b->span_end(), 2);
  EXPECT_EQ(b->span_units(), 1);
  EXPECT_EQ(b->char_len(), 13);
  EXPECT_EQ(b->tokens().size(), 8);
  EXPECT_FALSE(Baseline::make("我用", 1, 3));  // inside 我
  EXPECT_FALSE(Baseline::make("我用", 0, 5));
  EXPECT_FALSE(Baseline::make("abc", 2, 1));
  EXPECT_FALSE(Baseline::make("abc", 0, 4));
  EXPECT_TRUE(Baseline::make("abc", 3, 3));
  EXPECT_TRUE(Baseline::make("", 0, 0));

  // Copies keep valid tokens after the original is gone.
  const std::string text = "我用 Fiegma 做设计";
  auto whole = Baseline::make(text, 0, text.size());
  ASSERT_TRUE(whole);
  Baseline copy = *whole;
  whole.reset();
  EXPECT_EQ(copy.tokens()[3].text, "Fiegma");
  EXPECT_EQ(copy.replacements("我用 Figma 做设计"), (std::vector<Replacement>{{"Fiegma", "Figma", true}}));
}

TEST(LearnBaselineTest, ReplacementsOfCorrections) {
  struct Case {
    const char* name;
    std::string before, inserted, after;
    std::string new_text;
    std::vector<Replacement> expect;
  } cases[] = {
      {"spelling of a name", "", "我用 Fiegma 做设计", "", "我用 Figma 做设计", {{"Fiegma", "Figma", true}}},
      {"nothing changed", "", "我用 Fiegma 做设计", "", "我用 Fiegma 做设计", {}},
      {"first letter's case only", "", "hello there my friend", "", "Hello there my friend", {}},
      {"inner case",
       "",
       "my new iphone works well",
       "",
       "my new iPhone works well",
       {{"iphone", "iPhone", true}}},
      {"a word grew", "", "we run every day", "", "we running every day", {}},
      {"a single word span", "", "iphone", "", "iPhone", {}},
      {"one letter", "", "a cat sat there", "", "I cat sat there", {}},
      {"one ideograph", "", "我今天去了北京", "", "我今天去了背京", {}},
      {"word removed", "", "my new iphone works", "", "my new  works", {}},
      {"two corrections",
       "",
       "tehy saw teh cat and dog",
       "",
       "they saw the cat and dog",
       {{"tehy", "they", true}, {"teh", "the", true}}},
      {"three corrections", "", "tehy saw teh cat adn dog", "", "they saw the cat and dog", {}},
      // On a tie the walk consumes the baseline token first: "tehy" pairs with "so", and "they " becomes an
      // insertion inside the span, a third edit (consuming "so" first would pair "tehy" with "so they").
      {"a tie consumes the baseline first", "", "tehy went home adn", "", "so they went home and", {}},
      {"same correction twice", "", "teh cat and teh dog", "", "the cat and the dog", {{"teh", "the", true}}},
      {"wrappers around the word",
       "Note: ",
       "we use \"Fiegma\" daily",
       "",
       "Note: we use Figma daily",
       {{"Fiegma", "Figma", true}}},
      {"word across the span start",
       "Fi",
       "egma is a nice design tool",
       "",
       "Figma is a nice design tool",
       {{"Fiegma", "Figma", false}}},
      {"word before the span", "Fiegma ", "is a nice design tool", "", "Figma is a nice design tool", {}},
      {"too much of the span changed", "", "Fiegma rocks", "", "Figma rules", {}},
      {"new side too large", "", "my Fiegma file", "", "my Figma design tool from a team file", {}},
      {"side too large",
       "",
       "one two three four five six seven eight nine ten eleven twelve",
       "",
       "one two three four five Supercalifragilisticexpialidocious seven eight nine ten eleven twelve",
       {}},
      {"replacement with control character", "", "my Fiegma file", "", "my Fig\x01ma file", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(field(c.before, c.inserted, c.after).replacements(c.new_text), c.expect);
  }
}

TEST(LearnBaselineTest, EditsNearTheSpanEdges) {
  const std::string span = "so tehy went home adn slept well today";
  const std::vector<Replacement> two = {{"tehy", "they", true}, {"adn", "and", true}};
  struct Case {
    const char* name;
    std::string before, after;
    std::string new_text;
    std::vector<Replacement> expect;
  } cases[] = {
      // Only edits count toward the limit of two: a change ending two characters before the span, or
      // starting two after it, is no edit; one character closer it is one (a third edit, so nothing).
      {"change ends at S - 2", "Fiegma, ", "", "Figma, so they went home and slept well today", two},
      {"change ends at S - 1", "Fiegma ", "", "Figma so they went home and slept well today", {}},
      {"change starts at E + 2", "", ", Fiegma", "so they went home and slept well today, Figma", two},
      {"change starts at E + 1", "", " Fiegma", "so they went home and slept well today Figma", {}},
      // Typing at either end of the span is no edit; typing inside is one.
      {"typed at the start", "[", "]", "[\u00A1so they went home and slept well today]", two},
      {"typed at the end", "[", "]", "[so they went home and slept well today!]", two},
      {"typed inside", "[", "]", "[so they went back home and slept well today]", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(field(c.before, span, c.after).replacements(c.new_text), c.expect);
  }
  // Typing inside the span alone is an edit without a baseline side: never a replacement.
  EXPECT_EQ(field("", "they went home", "").replacements("they went back home"), std::vector<Replacement>{});
}

TEST(LearnBaselineTest, ComparisonSizeLimit) {
  // Two corrections far apart: the changed middle holds every token between them.
  auto run = [](size_t words) {
    std::string old_text = "Fiegma";
    std::string new_text = "Figma";
    for (size_t i = 0; i < words; ++i) {
      old_text += " w";
      new_text += " w";
    }
    old_text += " Notoin";
    new_text += " Notion";
    return field("", old_text, "").replacements(new_text);
  };
  // 2 × 498 + 3 = 999 tokens on each side: 998,001 cells.
  EXPECT_EQ(run(498), (std::vector<Replacement>{{"Fiegma", "Figma", true}, {"Notoin", "Notion", true}}));
  // 1,001 tokens: 1,002,001 cells, above the limit.
  EXPECT_EQ(run(499), std::vector<Replacement>{});
}

TEST(LearnReplacementTest, WorthLearning) {
  std::vector<std::string> asked;
  auto judge_unknown = [&](std::vector<std::string> unknown) {
    return [&asked, unknown = std::move(unknown)](std::string_view w) {
      asked.emplace_back(w);
      return std::find(unknown.begin(), unknown.end(), std::string(w)) != unknown.end();
    };
  };
  auto confusable = [](char32_t a, char32_t b) {
    return (a == U'事' && b == U'示') || (a == U'示' && b == U'事');
  };

  struct Case {
    const char* name;
    Replacement r;
    std::vector<std::string> unknown;
    bool expect;
    std::vector<std::string> asked;
  } cases[] = {
      {"latin", {"Fiegma", "Figma", true}, {}, true, {}},
      {"latin canonical", {"菲格玛", "Figma", true}, {}, true, {}},
      {"confusable, both unknown", {"事例", "示例", true}, {"事例", "示例"}, true, {"事例", "示例"}},
      {"confusable, canonical known", {"事例", "示例", true}, {"事例"}, false, {"事例", "示例"}},
      {"confusable, observed known", {"事例", "示例", true}, {"示例"}, false, {"事例"}},
      {"not confusable", {"事例", "例子", true}, {"事例"}, true, {"事例"}},
      {"different lengths", {"示例", "示例子", true}, {}, false, {"示例"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    EXPECT_EQ(c.r.worth_learning(judge_unknown(c.unknown), confusable), c.expect);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(LearnReplacementTest, WorthARule) {
  std::vector<std::string> asked;
  auto known = [&](bool answer) {
    return [&asked, answer](std::string_view name) {
      asked.emplace_back(name);
      return answer;
    };
  };
  struct Case {
    const char* name;
    Replacement r;
    bool known;
    bool expect;
    std::vector<std::string> asked;
  } cases[] = {
      {"transliterated name", {"菲格玛", "Figma", true}, false, true, {"菲格玛"}},
      {"known name", {"菲格玛", "Figma", true}, true, false, {"菲格玛"}},
      {"outside the span", {"菲格玛", "Figma", false}, false, false, {}},
      {"separators in the name", {"菲·格 玛", "Figma", true}, false, true, {"菲格玛"}},
      {"two ideographs", {"菲格", "Figma", true}, false, false, {}},
      {"eight ideographs", {"一二三四五六七八", "Figma", true}, false, true, {"一二三四五六七八"}},
      {"nine ideographs", {"一二三四五六七八九", "Figma", true}, false, false, {}},
      {"latin inside the name", {"菲格x玛", "Figma", true}, false, false, {}},
      {"starts with a separator", {"·菲格玛", "Figma", true}, false, false, {}},
      {"canonical with an ideograph", {"菲格玛", "Fig玛", true}, false, false, {}},
      {"canonical without a Latin letter", {"菲格玛", "１２３", true}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    EXPECT_EQ(c.r.worth_a_rule(known(c.known)), c.expect);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(LearnReplacementTest, JudgementsWithThePack) {
  // The dictation flow's predicates: a word is worth learning when the pack is loaded and does not know it;
  // a name is known when the pack is missing or knows it.
  const lexicon::Lexicon lex = lexicon_testing::MiniPack::standard().load();
  auto judge = [&](std::string_view w) { return !lexicon::lookup(&lex, w).found; };
  auto confusable = [&](char32_t a, char32_t b) { return lexicon::confusable_pinyin(&lex, a, b); };
  auto known = [&](std::string_view name) { return lexicon::lookup(&lex, name).found; };

  EXPECT_TRUE((Replacement{"事例", "示例", true}).worth_learning(judge, confusable));
  // An observed word that is a pack word is not learned.
  EXPECT_FALSE((Replacement{"时事", "事实", true}).worth_learning(judge, confusable));
  // Different words of the same length: only the observed word is judged.
  EXPECT_TRUE((Replacement{"事例", "中国", true}).worth_learning(judge, confusable));

  EXPECT_TRUE((Replacement{"菲格玛", "Figma", true}).worth_a_rule(known));
  EXPECT_FALSE((Replacement{"中国人", "Chinese", true}).worth_a_rule(known));
}

}  // namespace
}  // namespace learn
