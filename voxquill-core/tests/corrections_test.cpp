#include "voxquill/corrections.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "mini_pack.hpp"

namespace corrections {
namespace {

// A tiny stand-in for the pack's readings: two different characters sound the same when they have the same
// reading here.
const std::map<char32_t, std::string>& readings() {
  static const std::map<char32_t, std::string> r = {
      {U'平', "ping"}, {U'苹', "ping"}, {U'评', "ping"}, {U'果', "guo"}, {U'国', "guo"}, {U'卡', "ka"},
      {U'咖', "ka"},   {U'尔', "er"},   {U'耳', "er"},   {U'文', "wen"}, {U'闻', "wen"}, {U'刷', "shua"},
  };
  return r;
}

bool fake_same_pinyin(char32_t a, char32_t b) {
  if (a == b) return false;
  auto ia = readings().find(a);
  auto ib = readings().find(b);
  return ia != readings().end() && ib != readings().end() && ia->second == ib->second;
}

// A known-word test over a fixed word list.
KnownWordTest known_words(std::set<std::string> words) {
  return [words = std::move(words)](std::string_view w) { return words.contains(std::string(w)); };
}

LearnedCorrection manual(std::string observed, std::string canonical,
                         std::optional<std::string> bundle = {}) {
  return {std::move(canonical), std::move(observed), std::move(bundle), 1, false};
}
LearnedCorrection automatic(std::string observed, std::string canonical) {
  return {std::move(canonical), std::move(observed), std::nullopt, 1, true};
}

std::string apply(std::string_view text, const std::vector<LearnedCorrection>& rules,
                  std::optional<std::string_view> bundle = std::nullopt,
                  const KnownWordTest& known = known_words({})) {
  return apply_with(text, bundle, rules, known, fake_same_pinyin);
}

TEST(CorrectionsHelpersTest, NormalizeAndNameCore) {
  EXPECT_EQ(normalize("GPT-4o"), "gpt-4o");
  EXPECT_EQ(normalize("Ärger"), "Ärger");  // not all ASCII: unchanged, also its ASCII capitals
  EXPECT_EQ(normalize("中A"), "中A");
  EXPECT_EQ(name_core("卡 尔·文，x,y"), "卡尔文xy");
  EXPECT_EQ(name_core(" ·，,"), "");
  EXPECT_EQ(name_core("、。"), "、。");  // other punctuation is no separator
}

TEST(CorrectionsHelpersTest, UniqueCanonicalAndChainedRules) {
  const Match a{manual("x", "Figma"), 0, 1};
  const Match b{manual("y", "figma"), 0, 1};
  const Match c{manual("z", "Notion"), 0, 1};
  EXPECT_FALSE(unique_canonical(std::vector<Match>{}));
  EXPECT_EQ(unique_canonical(std::vector<Match>{a, b}), a);
  EXPECT_EQ(unique_canonical(std::vector<Match>{b, a}), b);
  EXPECT_FALSE(unique_canonical(std::vector<Match>{a, b, c}));

  const ObservedSet set = {"figma", "平果"};
  EXPECT_TRUE(canonical_starts_another_rule(manual("fig", "Figma"), set));
  EXPECT_FALSE(canonical_starts_another_rule(manual("FIGMA", "Figma"), set));  // same after normalizing
  EXPECT_FALSE(canonical_starts_another_rule(manual("fig", "Notion"), set));
  EXPECT_FALSE(canonical_starts_another_rule(manual("苹果", "平果 "), set));
}

TEST(ApplyLearnedCorrectionsTest, ManualRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<LearnedCorrection> rules;
    std::optional<std::string> bundle;
    std::string expect;
  } cases[] = {
      {"ascii any case", "use Gpt now, GPT!", {manual("gpt", "GPT")}, {}, "use GPT now, GPT!"},
      {"ascii inside a word", "gpts agpt", {manual("gpt", "GPT")}, {}, "gpts agpt"},
      {"ascii next to digits", "gpt4 4gpt", {manual("gpt", "GPT")}, {}, "gpt4 4gpt"},
      {"ascii next to Han", "用gpt写", {manual("gpt", "GPT")}, {}, "用GPT写"},
      {"ascii next to a non-ASCII letter", "égpt", {manual("gpt", "GPT")}, {}, "éGPT"},
      {"han followed by Han", "平果很甜", {manual("平果", "苹果")}, {}, "平果很甜"},
      {"han alone", "平果", {manual("平果", "苹果")}, {}, "苹果"},
      {"han between punctuation", "吃，平果。", {manual("平果", "苹果")}, {}, "吃，苹果。"},
      {"han touched before", "吃平果。", {manual("平果", "苹果")}, {}, "吃平果。"},
      {"han next to latin", "a平果b", {manual("平果", "苹果")}, {}, "a苹果b"},
      {"han exact bytes only", "平果", {manual("平 果", "苹果")}, {}, "平果"},
      {"two globals disagree", "say ok", {manual("ok", "OK"), manual("ok", "Okay")}, {}, "say ok"},
      {"two globals differ in case only", "say ok", {manual("ok", "OK"), manual("ok", "ok")}, {}, "say OK"},
      {"app rule wins with its bundle",
       "hi ok",
       {manual("ok", "Okay"), manual("ok", "OK", "com.a")},
       "com.a",
       "hi OK"},
      {"app rule inactive without bundle",
       "hi ok",
       {manual("ok", "Okay"), manual("ok", "OK", "com.a")},
       {},
       "hi Okay"},
      {"app rule inactive for another app",
       "hi ok",
       {manual("ok", "Okay"), manual("ok", "OK", "com.a")},
       "com.b",
       "hi Okay"},
      {"app rules disagree, global not asked",
       "hi ok",
       {manual("ok", "Okay"), manual("ok", "OK", "com.a"), manual("ok", "0K", "com.a")},
       "com.a",
       "hi ok"},
      {"canonical feeds another rule", "a b", {manual("a", "b"), manual("b", "c")}, {}, "a c"},
      {"identity rule still applies", "Vox", {manual("vox", "VOX"), manual("VOX", "Vox")}, {}, "VOX"},
      {"inactive rules",
       "x y z",
       {LearnedCorrection{"X", "x", std::nullopt, 0, false},
        LearnedCorrection{"Y", "", std::nullopt, 1, false}, manual("z", "Z", "")},
       {},
       "x y z"},
      {"empty bundle id given", "z", {manual("z", "Z", "")}, "", "Z"},
      {"first four of six", "a a a a a a", {manual("a", "b")}, {}, "b b b b a a"},
      {"replacement jumps past the span", "a-a-a", {manual("a-a", "x")}, {}, "x-a"},
      {"longer text replaced", "hello world", {manual("hello world", "Hi")}, {}, "Hi"},
      {"empty text", "", {manual("a", "b")}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply(c.text, c.rules, c.bundle ? std::optional<std::string_view>(*c.bundle) : std::nullopt),
              c.expect);
  }
}

TEST(ApplyLearnedCorrectionsTest, JumpAndDisagreementAtOnePosition) {
  // At 0 both rules match with different canonicals: no winner there, and the scan moves on by one
  // character; at 2 only "a" matches.
  EXPECT_EQ(apply("a-a", {manual("a-a", "x"), manual("a", "y")}), "a-y");
  // Matches of different lengths that agree: the first rule's span wins.
  EXPECT_EQ(apply("ab c", {manual("ab", "Z"), manual("a", "z")}), "Z c");
}

TEST(ApplyLearnedCorrectionsTest, AutomaticNameRules) {
  const auto calvin = automatic("卡尔文", "Calvin");
  struct Case {
    const char* name;
    std::string text;
    std::set<std::string> known;
    std::string expect;
  } cases[] = {
      {"plain", "我见了卡尔文。", {}, "我见了Calvin。"},
      {"spaces", "卡 尔 文来了", {}, "Calvin来了"},
      {"middle dots and commas", "卡·尔，文", {}, "Calvin"},
      {"three separators", "卡 ,·尔文", {}, "Calvin"},
      {"four separators", "卡 , ·尔文", {}, "卡 , ·尔文"},
      {"same pinyin", "卡尔闻", {}, "Calvin"},
      {"no exact character", "咖耳闻", {}, "咖耳闻"},
      {"a different character", "卡尔问", {}, "卡尔问"},
      {"text ends early", "卡尔", {}, "卡尔"},
      {"the name is a word", "卡尔文", {"卡尔文"}, "卡尔文"},
      {"what was heard is a word", "卡尔闻", {"卡尔闻"}, "卡尔闻"},
      {"split into words", "卡尔 文", {"卡尔", "文"}, "卡尔 文"},
      {"split, one piece unknown", "卡尔 文", {"卡尔"}, "Calvin"},
      {"word across the end", "卡尔文学", {"文学"}, "卡尔文学"},
      {"word across the start", "刷卡尔文", {"刷卡"}, "刷卡尔文"},
      {"word of six across the edge", "一二三四五卡尔文", {"二三四五卡尔"}, "一二三四五卡尔文"},
      {"seven characters are no word", "一二三四五卡尔文", {"一二三四五卡尔"}, "一二三四五Calvin"},
      {"word inside the span is fine", "卡尔文", {"尔文"}, "Calvin"},
      {"word next to the span is fine", "卡尔文学习", {"学习"}, "Calvin学习"},
      {"non-Han breaks the run", "x卡尔文", {"x卡"}, "xCalvin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply(c.text, {calvin}, std::nullopt, known_words(c.known)), c.expect);
  }
  // Without the pack every text counts as known, so name rules never match.
  EXPECT_EQ(apply("卡尔文", {calvin}, std::nullopt, [](std::string_view) { return true; }), "卡尔文");
  // A name whose core is empty never matches.
  EXPECT_EQ(apply("a , b", {automatic(" , ", "X")}), "a , b");
}

TEST(ApplyLearnedCorrectionsTest, ManualDecidesOverAutomatic) {
  const auto name = automatic("卡尔文", "Calvin");
  EXPECT_EQ(apply("卡尔文", {name, manual("卡尔文", "Kalvin")}), "Kalvin");
  // A manual rule that matches elsewhere does not silence the name rule here.
  EXPECT_EQ(apply("卡尔文，平果", {name, manual("平果", "苹果")}), "Calvin，苹果");
  // Two automatic rules that disagree give nothing.
  EXPECT_EQ(apply("卡尔文", {name, automatic("卡尔文", "Carl")}), "卡尔文");
}

TEST(DetectCandidateSuspectsTest, HanAndLatinSpans) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> words;
    std::vector<LearnedCorrection> rules;
    std::vector<CandidateSuggestion> expect;
  } cases[] = {
      {"same pinyin", "我吃平果", {"苹果"}, {}, {{"平果", "苹果", 6, 12}}},
      {"already the term", "我吃苹果", {"苹果"}, {}, {}},
      {"two terms fit", "平果", {"苹果", "评果"}, {}, {}},
      {"longest first", "平果国", {"苹果", "苹果国"}, {}, {{"平果国", "苹果国", 0, 9}}},
      {"shorter when the long span is the term", "苹果国", {"苹果国", "平果"}, {}, {{"苹果", "平果", 0, 6}}},
      {"term from a rule", "平果", {}, {manual("x", "苹果")}, {{"平果", "苹果", 0, 6}}},
      {"span must be all Han", "平，果", {"苹果"}, {}, {}},
      {"latin within two edits", "open Fiegma now", {"Figma"}, {}, {{"Fiegma", "Figma", 5, 11}}},
      {"latin equal but for case", "FIGMA", {"Figma"}, {}, {}},
      {"latin three edits", "Fxxgmaa", {"Figma"}, {}, {}},
      {"three letters never", "abd", {"abc"}, {}, {}},
      {"short run against long term", "abc", {"abcd"}, {}, {}},
      {"two latin terms fit", "Figmo", {"Figma", "Figmu"}, {}, {}},
      {"duplicate terms count once",
       "Figmo",
       {"Figma", "Figma"},
       {manual("a", "Figma")},
       {{"Figmo", "Figma", 0, 5}}},
      {"at most two",
       "Figmo 平果 Figmu",
       {"Figma", "苹果"},
       {},
       {{"Figmo", "Figma", 0, 5}, {"平果", "苹果", 6, 12}}},
      {"run with digits", "gpt4o", {"GPT-4o"}, {}, {{"gpt4o", "GPT-4o", 0, 5}}},
      {"empty", "", {"Figma"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_candidate_suspects_with(c.text, c.words, c.rules, fake_same_pinyin), c.expect);
  }
}

// A frequent word is right as written: neither it nor a span cutting through it is a suspect, while a
// span beside it still is.
TEST(SuspectsTest, FrequentWordsAreNoSuspects) {
  const KnownWordTest frequent = [](std::string_view w) { return w == "平果" || w == "编辑器"; };
  const auto same = [](char32_t a, char32_t b) {
    return (a == U'平' && b == U'苹') || (a == U'器' && b == U'齐') || (a == U'中' && b == U'众');
  };
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> words;
    std::vector<CandidateSuggestion> expect;
  } cases[] = {
      {"the frequent word itself", "我吃平果", {"苹果"}, {}},
      {"a span cutting through one", "编辑器中", {"齐众"}, {}},
      {"a span beside one", "编辑器，器中", {"齐众"}, {{"器中", "齐众", 12, 18}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_candidate_suspects_with(c.text, c.words, {}, same, frequent), c.expect);
  }
  // Without the test the frequent word is a suspect like any other span.
  EXPECT_EQ(detect_candidate_suspects_with("我吃平果", std::vector<std::string>{"苹果"}, {}, same),
            (std::vector<CandidateSuggestion>{{"平果", "苹果", 6, 12}}));
}

// Heard characters that read as frequent words are right as written, wherever they stand, while another
// spelling heard for the same term is still a suspect.
TEST(SuspectsTest, SpansLikelyAsHeardAreNoSuspects) {
  const KnownWordTest likely = [](std::string_view w) { return w == "平果"; };
  const auto same = [](char32_t a, char32_t b) {
    return (a == U'平' && b == U'苹') || (a == U'国' && b == U'果');
  };
  EXPECT_EQ(
      detect_candidate_suspects_with("我吃平果", std::vector<std::string>{"苹果"}, {}, same, {}, likely),
      std::vector<CandidateSuggestion>{});
  EXPECT_EQ(
      detect_candidate_suspects_with("平果，平果", std::vector<std::string>{"苹果"}, {}, same, {}, likely),
      std::vector<CandidateSuggestion>{});
  EXPECT_EQ(
      detect_candidate_suspects_with("我吃平国", std::vector<std::string>{"苹果"}, {}, same, {}, likely),
      (std::vector<CandidateSuggestion>{{"平国", "苹果", 6, 12}}));
}

// ---- with a real pack ----------------------------------------------------------------------------------

const lexicon::Lexicon& name_pack() {
  static const lexicon::Lexicon lex = lexicon_testing::MiniPack::standard()
                                          .add_zh("卡", "ka", 150)
                                          .add_zh("尔", "er", 150)
                                          .add_zh("文", "wen", 150)
                                          .add_zh("闻", "wen", 150)
                                          .add_zh("平", "ping", 150)
                                          .add_zh("苹", "ping", 150)
                                          .add_zh("文学", "wen'xue", 150, "n")
                                          .add_zh("卡尔", "ka'er", 20, "nr")
                                          .load();
  return lex;
}

TEST(CorrectionsWithPackTest, KnownWordAndSameCharacterTests) {
  const lexicon::Lexicon* lex = &name_pack();
  EXPECT_TRUE(is_known_word(lex, "中国"));
  EXPECT_TRUE(is_known_word(lex, "Hello"));  // the English pack, looked up in lower case
  EXPECT_FALSE(is_known_word(lex, "卡尔文"));
  EXPECT_TRUE(is_known_word(nullptr, "卡尔文"));
  EXPECT_TRUE(is_same_char(lex, U'文', U'闻'));
  EXPECT_TRUE(is_same_char(lex, U'文', U'文'));
  EXPECT_FALSE(is_same_char(lex, U'文', U'尔'));
  EXPECT_TRUE(is_same_char(nullptr, U'x', U'x'));
  EXPECT_FALSE(is_same_char(nullptr, U'文', U'闻'));
}

TEST(CorrectionsWithPackTest, NameRulesUseThePack) {
  const lexicon::Lexicon* lex = &name_pack();
  const std::vector<LearnedCorrection> rules = {automatic("卡尔文", "Calvin"), manual("open ai", "OpenAI")};
  struct Case {
    const char* name;
    const lexicon::Lexicon* lex;
    std::string text;
    std::string expect;
  } cases[] = {
      {"same pinyin from the pack", lex, "他叫卡尔闻。", "他叫Calvin。"},
      {"separators", lex, "卡·尔文 said open ai", "Calvin said OpenAI"},
      // Every character of the name is a pack word, so a separator between each pair splits the span into
      // known pieces only.
      {"separated into single characters", lex, "卡·尔·文", "卡·尔·文"},
      {"a pack word across the edge", lex, "卡尔文学", "卡尔文学"},
      {"pieces that are all words", lex, "卡尔 文", "卡尔 文"},
      {"without the pack only manual rules", nullptr, "卡尔闻，open ai", "卡尔闻，OpenAI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apply_learned_corrections(c.lex, c.text, std::nullopt, rules), c.expect);
  }
  // The published pack is not stored in this test program: the global form takes the path without it.
  ASSERT_FALSE(lexicon::is_loaded());
  EXPECT_EQ(apply_learned_corrections("卡尔文 open ai", std::nullopt, rules), "卡尔文 OpenAI");
}

TEST(CorrectionsWithPackTest, SuspectsUseThePack) {
  const lexicon::Lexicon* lex = &name_pack();
  const std::vector<std::string> words = {"苹果", "Figma"};
  EXPECT_EQ(detect_candidate_suspects(lex, "我吃平果和 Fiegma", words, {}),
            (std::vector<CandidateSuggestion>{{"平果", "苹果", 6, 12}, {"Fiegma", "Figma", 16, 22}}));
  EXPECT_EQ(detect_candidate_suspects(nullptr, "我吃平果和 Fiegma", words, {}),
            (std::vector<CandidateSuggestion>{{"Fiegma", "Figma", 16, 22}}));
  EXPECT_EQ(detect_candidate_suspects("我吃平果和 Fiegma", words, {}),
            (std::vector<CandidateSuggestion>{{"Fiegma", "Figma", 16, 22}}));
}

}  // namespace
}  // namespace corrections
