// Glossary parsing, the capped vocabulary lists and the prompt paragraph, through the explicit-input forms.
#include <gtest/gtest.h>

#include "mini_pack.hpp"
#include "voxquill/lexicon.hpp"

namespace lexicon {
namespace {
using lexicon_testing::MiniPack;

LexiconUserConfig glossary(std::string text) { return LexiconUserConfig{std::move(text), "all"}; }

std::vector<std::string> texts(const std::vector<VocabularyTerm>& terms) {
  std::vector<std::string> out;
  for (const auto& t : terms) out.push_back(t.text());
  return out;
}

TEST(LexiconVocabTest, IsCjkCoversTheFourIdeographBlocks) {
  const std::pair<char32_t, bool> cases[] = {
      {U'中', true},   {0x4E00, true},  {0x9FFF, true},   {0x3400, true},   {0x4DBF, true},
      {0x20000, true}, {0x2A6DF, true}, {0xF900, true},   {0xFAFF, true},   {0x4DFF, false},
      {0x33FF, false}, {0xA000, false}, {0x2A6E0, false}, {0xFB00, false},  {0x3002, false},
      {0x3042, false}, {0xD55C, false}, {U'a', false},    {0x2F800, false},
  };
  for (const auto& [c, expected] : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_EQ(is_cjk(c), expected);
  }
  EXPECT_TRUE(contains_cjk("hello 世界"));
  EXPECT_FALSE(contains_cjk("hello。あ한"));
  EXPECT_FALSE(contains_cjk(""));
}

TEST(LexiconVocabTest, ParseUserEntries) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
    std::vector<Rule> rules;
  } cases[] = {
      {"a, b；c\nd", {"a", "b", "c", "d"}, {}},
      {"a;b，c", {"a", "b", "c"}, {}},
      {"ai=AI", {"AI"}, {{"ai", "AI"}}},
      {"=x, x=, =, ＝", {}, {}},
      {"a = b = c", {"b = c"}, {{"a", "b = c"}}},
      {"苹果＝平果", {"平果"}, {{"苹果", "平果"}}},
      {"x＝y=z", {"y=z"}, {{"x", "y=z"}}},
      {"open ai", {"open ai"}, {}},
      {"甲、乙", {"甲、乙"}, {}},
      {"VoxQuill\r\nVoxQuill\r\n", {"VoxQuill", "VoxQuill"}, {}},
      {" \t\u3000 ,,;\n", {}, {}},
      {"", {}, {}},
      {"k8s=Kubernetes, 张三, gpt = GPT-4o",
       {"Kubernetes", "张三", "GPT-4o"},
       {{"k8s", "Kubernetes"}, {"gpt", "GPT-4o"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const UserEntries e = parse_user_entries(c.text);
    EXPECT_EQ(e.terms, c.terms);
    EXPECT_EQ(e.rules, c.rules);
  }
}

TEST(LexiconVocabTest, UserTermsFirstThenNewBiasTermsUpToTheCap) {
  MiniPack pack;
  for (int i = 0; i < 70; ++i) pack.add_bias("bias" + std::to_string(i));
  const Lexicon lex = pack.load();
  std::string forty;
  std::vector<std::string> user;
  for (int i = 0; i < 40; ++i) {
    user.push_back("u" + std::to_string(i));
    forty += user.back() + "\n";
  }
  const auto split = [](const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t at; (at = s.find(", ", start)) != std::string::npos; start = at + 2)
      out.push_back(s.substr(start, at - start));
    if (!s.empty()) out.push_back(s.substr(start));
    return out;
  };

  const auto hot = split(engine_hotwords(&lex, glossary(forty)));
  EXPECT_EQ(hot, std::vector<std::string>(user.begin(), user.begin() + 32));

  const auto llm = split(llm_vocab(&lex, glossary(forty)));
  ASSERT_EQ(llm.size(), 100u);
  EXPECT_EQ(std::vector<std::string>(llm.begin(), llm.begin() + 40), user);
  EXPECT_EQ(llm[40], "bias0");
  EXPECT_EQ(llm[99], "bias59");

  // Without the pack only the user terms, in order, duplicates kept.
  EXPECT_EQ(llm_vocab(nullptr, glossary("b, a, b, ai=AI")), "b, a, b, AI");
  EXPECT_EQ(engine_hotwords(nullptr, glossary("")), "");
  EXPECT_EQ(bias_terms_capped(&lex, "x", 0), "");
  EXPECT_EQ(bias_terms_capped(&lex, "x, y", 1), "x");
}

TEST(LexiconVocabTest, BiasTermsAreDeduplicatedIgnoringAsciiCaseOnly) {
  const Lexicon lex = MiniPack()
                          .add_bias("OpenAI")
                          .add_bias("Äpfel")
                          .add_bias("voxquill")
                          .add_bias("VOXQUILL")
                          .add_bias("a,b")
                          .add_rule("chat gpt", "ChatGPT")
                          .load();
  EXPECT_EQ(llm_vocab(&lex, glossary("openai, äpfel")), "openai, äpfel, Äpfel, voxquill, a,b");
  // User duplicates stay; a bias term equal to a user term is left out.
  EXPECT_EQ(engine_hotwords(&lex, glossary("OPENAI, openai")), "OPENAI, openai, Äpfel, voxquill, a,b");
  // A bias term holding a comma is one hot word but two terms for the models.
  EXPECT_EQ(texts(llm_vocab_terms(&lex, glossary("openai"))),
            (std::vector<std::string>{"openai", "Äpfel", "voxquill", "a", "b"}));
  EXPECT_EQ(llm_vocab_terms(&lex, glossary("中文词"))[0].chars, U"中文词");
  EXPECT_TRUE(llm_vocab_terms(nullptr, glossary(" , ")).empty());
}

TEST(LexiconVocabTest, VocabHintAppendsTheFixedParagraph) {
  const Lexicon lex = MiniPack().add_bias("OpenAI").load();
  EXPECT_EQ(vocab_hint(&lex, glossary("张三"), "系统提示"),
            "系统提示\n常用词表：张三, OpenAI\n"
            "若输入中的片段是词表词的跨字符集音译或转写形式，且上下文明显对应，恢复成词表中的原字面写法；"
            "允许跨字符集替换。词表外的词不因相似发音获得授权；不确定时保持原样。");
  EXPECT_EQ(vocab_hint(nullptr, glossary(""), "prompt\n"), "prompt\n");
  EXPECT_EQ(vocab_hint(nullptr, glossary("=x"), ""), "");
  // The lexicon mode plays no part in the lists.
  EXPECT_EQ(llm_vocab(&lex, LexiconUserConfig{"张三", "none"}), "张三, OpenAI");
}

}  // namespace
}  // namespace lexicon
