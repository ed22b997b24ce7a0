// Local translation and summary on a scripted model: the reply clean-up tables, the messages of each
// direction, prompt limits, and where generation stops at its cap (the real loop over scripted tokens).
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "polish/local_llm/translation.hpp"
#include "voxquill/unicode.hpp"

namespace local_llm {

void PrintTo(const TitleSummary& s, std::ostream* os) {
  *os << "{\"" << s.title << "\", \"" << s.summary << "\"}";
}

namespace {

// A token source that plays a reply of pieces (token i is piece i), then end of generation (-1); an
// endless one repeats its pieces.
class ScriptedTokens final : public TokenSource {
 public:
  ScriptedTokens(std::vector<std::string> pieces, bool endless)
      : pieces_(std::move(pieces)), endless_(endless) {}
  Token sample() override {
    const size_t i = next_++;
    if (!endless_ && i >= pieces_.size()) return -1;
    return static_cast<Token>(i % pieces_.size());
  }
  bool is_end(Token token) const override { return token < 0; }
  void append_piece(Token token, std::string& bytes) const override {
    bytes += pieces_[static_cast<size_t>(token)];
  }
  vq::Result<void> decode(Token, size_t pos) override {
    decoded.push_back(pos);
    return {};
  }
  std::vector<size_t> decoded;

 private:
  std::vector<std::string> pieces_;
  bool endless_;
  size_t next_ = 0;
};

std::vector<std::string> pieces(size_t n, const std::string& piece = "a") {
  return std::vector<std::string>(n, piece);
}

// A scripted model: one token per rendered byte; the reply is a list of pieces played through the real
// generation loop.
class ScriptedEngine final : public PromptEngine {
 public:
  std::vector<std::string> reply;
  bool endless = false;
  std::vector<std::vector<ChatMessage>> rendered;
  std::vector<size_t> prefilled;
  size_t decoded = 0;

  vq::Result<std::string> render(const std::vector<ChatMessage>& messages) override {
    rendered.push_back(messages);
    std::string out;
    for (const auto& m : messages) out += m.role + ":" + m.content + "\n";
    return out;
  }
  vq::Result<std::vector<Token>> tokenize(std::string_view text) override {
    return std::vector<Token>(text.begin(), text.end());
  }
  vq::Result<size_t> prefill(const std::vector<Token>& prompt) override {
    prefilled.push_back(prompt.size());
    return 0;
  }
  vq::Result<Generation> generate(size_t prompt_len, size_t cap, CapEnd end) override {
    ScriptedTokens tokens(reply, endless);
    auto g = generate_from(tokens, prompt_len, cap, end);
    decoded = tokens.decoded.size();
    return g;
  }
};

// ---- clean-up tables ----------------------------------------------------------------------------------

TEST(TranslationCleanupTest, StripTranslationPrefix) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Translation: Hello", "Hello"},
      {"TRANSLATED：  你好", "你好"},
      {"translate:Bonjour", "Bonjour"},
      {"翻译： 早上好", "早上好"},
      {"翻译结果:早上好", "早上好"},
      {"译文：\"Hi\"", "\"Hi\""},
      {"Translation: Translation: twice", "Translation: twice"},  // one label only
      {"Translator: no label", "Translator: no label"},
      {"  plain text  ", "plain text  "},  // start-trimmed only
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_translation_prefix(c.in), c.out) << c.in;
}

TEST(TranslationCleanupTest, StripWrappingQuotes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {" \"Hello\" ", "Hello"},
      {"' spaced '", "spaced"},
      {"「你好」", "你好"},
      {"『你好』", "你好"},
      {"\"\"", ""},
      {"\"", "\""},
      {"“curly”", "“curly”"},
      {"「mismatched』", "「mismatched』"},
      {"\"mixed'", "\"mixed'"},
      {"\"\"double\"\"", "\"double\""},  // one pair only
      {"  plain  ", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_wrapping_quotes(c.in), c.out) << c.in;
}

TEST(TranslationCleanupTest, ParseTitleSummary) {
  const std::string long_title(70, 'x');
  const std::string long_zh = [] {
    std::string s;
    for (int i = 0; i < 70; ++i) s += "标";
    return s;
  }();
  struct Case {
    std::string in;
    TitleSummary out;
  } cases[] = {
      {"TITLE: Launch\nSUMMARY: They planned it.", {"Launch", "They planned it."}},
      {"标题：发布计划\r\n简介：讨论了发布。", {"发布计划", "讨论了发布。"}},
      {"Title: first\nTitle: second\nSummary: a\nSummary: b", {"second", "a"}},  // last title, first summary
      {"Summary:\nSummary: kept\nTitle: t", {"t", "kept"}},  // an empty summary does not hold the place
      {"Weekly sync\n\n  budget talk \nand hiring", {"Weekly sync", "budget talk and hiring"}},
      {"Summary: lost\nHeadline\nrest", {"Summary: lost", "Headline rest"}},  // no title: first line wins
      {"Title:\nSummary: s", {"Title:", "Summary: s"}},                       // only an empty title
      {"\n \n", {"", ""}},
      {"Title: " + long_title, {std::string(60, 'x'), ""}},
      {"总结：s\n标题：" + long_zh, {std::string(vq::unicode::prefix_chars(long_zh, 60)), "s"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_title_summary(c.in), c.out) << c.in;
  EXPECT_EQ(vq::unicode::char_count(parse_title_summary("Title: " + long_zh).title), 60u) << "characters";
}

// ---- where generation stops ---------------------------------------------------------------------------

TEST(GenerationCapTest, EachCapEndAtTheBoundary) {
  struct Case {
    const char* name;
    CapEnd end;
    size_t reply;  // tokens before end of generation (0 = endless)
    size_t cap;
    bool hit_cap;
    size_t appended, decoded;
  } cases[] = {
      {"decode last: reply fills the cap", CapEnd::DecodeLast, 5, 5, true, 5, 5},
      {"decode last: one short", CapEnd::DecodeLast, 4, 5, false, 4, 4},
      {"append last: the capping token is not decoded", CapEnd::AppendLast, 0, 5, true, 5, 4},
      {"append last: one short", CapEnd::AppendLast, 4, 5, false, 4, 4},
      {"sample next: cap tokens then the end", CapEnd::SampleNext, 5, 5, false, 5, 5},
      {"sample next: one more is the limit", CapEnd::SampleNext, 6, 5, true, 5, 5},
  };
  for (const auto& c : cases) {
    ScriptedTokens tokens(pieces(c.reply == 0 ? 1 : c.reply), c.reply == 0);
    auto g = generate_from(tokens, 10, c.cap, c.end);
    ASSERT_TRUE(g) << c.name;
    EXPECT_EQ(g->hit_cap, c.hit_cap) << c.name;
    EXPECT_EQ(g->tokens, c.appended) << c.name;
    EXPECT_EQ(g->text, std::string(c.appended, 'a')) << c.name;
    EXPECT_EQ(tokens.decoded.size(), c.decoded) << c.name;
    if (!tokens.decoded.empty()) {
      EXPECT_EQ(tokens.decoded.front(), 10u) << c.name << ": after the prompt";
    }
  }
}

TEST(GenerationCapTest, TranslationAllowsCapMinusOneTokens) {
  EXPECT_EQ(translation_cap(2), 128u);
  EXPECT_EQ(translation_cap(30), 180u);
  EXPECT_EQ(translation_cap(400), 1500u);

  ScriptedEngine engine;
  engine.reply = pieces(127, "x");  // "hi": cap 128
  auto ok = translate_with_engine(engine, "hi", "English", "Chinese (Simplified)");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(*ok, std::string(127, 'x'));
  EXPECT_EQ(engine.decoded, 127u);

  engine.reply = pieces(128, "x");
  auto limit = translate_with_engine(engine, "hi", "English", "Chinese (Simplified)");
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().message(), "translation reached the generation limit");
  EXPECT_EQ(engine.decoded, 127u);
}

TEST(GenerationCapTest, SummaryIsCutAtItsCapWithoutAnError) {
  ScriptedEngine engine;
  engine.reply = {"Headline\n", "w"};
  engine.endless = true;
  auto s = summarize_with_engine(engine, "we talked", "English");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->title, "Headline");
  EXPECT_EQ(engine.decoded, SUMMARY_REPLY_CAP - 1);
}

// ---- requests -----------------------------------------------------------------------------------------

std::vector<std::string> roles_and_texts(const std::vector<ChatMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.role + "|" + (m.role == "system" ? "" : m.content));
  return out;
}

TEST(TranslationRequestTest, MessagesPerDirection) {
  ScriptedEngine engine;
  engine.reply = {"ok"};
  ASSERT_TRUE(translate_with_engine(engine, "  你好世界  ", "English", "Chinese (Simplified)"));
  ASSERT_TRUE(translate_with_engine(engine, "hello there", "English", "Chinese (Simplified)"));
  ASSERT_TRUE(translate_with_engine(engine, "hello there", "English", "Japanese"));
  ASSERT_EQ(engine.rendered.size(), 3u);

  const std::string json = " the utterance encoded as a JSON string:\n";
  EXPECT_EQ(roles_and_texts(engine.rendered[0]),
            (std::vector<std::string>{"system|", "user|Translate to English" + json + "\"你吃饭了吗？\"",
                                      "assistant|Have you eaten yet?",
                                      "user|Translate to English" + json + "\"你好世界\""}));
  EXPECT_EQ(roles_and_texts(engine.rendered[1]),
            (std::vector<std::string>{
                "system|", "user|Translate to Chinese (Simplified)" + json + "\"How are you doing today?\"",
                "assistant|你今天过得怎么样？",
                "user|Translate to Chinese (Simplified)" + json + "\"hello there\""}));
  EXPECT_EQ(roles_and_texts(engine.rendered[2]),
            (std::vector<std::string>{"system|", "user|Translate to Japanese" + json + "\"hello there\""}))
      << "no example turn in another language";

  const std::string& system = engine.rendered[2][0].content;
  EXPECT_TRUE(system.starts_with("Translate the input into Japanese.\n"));
  EXPECT_NE(system.find("must become\nthe Japanese translation of that question"), std::string::npos);
  EXPECT_NE(system.find("OUTPUT FORMAT: just the Japanese translated text"), std::string::npos);
  EXPECT_TRUE(system.ends_with("Keep proper nouns as-is. Natural fluent style."));
  EXPECT_EQ(system.find("{"), std::string::npos);
}

TEST(TranslationRequestTest, RepliesAreCleanedAndEmptyOnesFail) {
  struct Case {
    std::vector<std::string> reply;
    std::string out;  // empty: fails with "empty translation"
  } cases[] = {
      {{"<think>x</think>", "  Translation: ", "\"Hi\""}, "Hi"},
      {{"「", "你好", "」"}, "你好"},
      {{"“Hi”"}, "“Hi”"},
      {{"\"\""}, ""},
      {{"  "}, ""},
  };
  for (const auto& c : cases) {
    ScriptedEngine engine;
    engine.reply = c.reply;
    auto r = translate_with_engine(engine, "你好", "English", "Chinese (Simplified)");
    if (c.out.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "empty translation");
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.out);
    }
  }
}

TEST(TranslationRequestTest, EmptyInputsAndPromptLimits) {
  ScriptedEngine engine;
  auto empty = translate_with_engine(engine, " \n\t", "English", "Chinese (Simplified)");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  auto none = summarize_with_engine(engine, "  ", "English");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "empty transcript");
  EXPECT_TRUE(engine.rendered.empty()) << "the model is not asked";
  auto blocking = translate_blocking("   ", "English", "Chinese (Simplified)");
  ASSERT_TRUE(blocking) << "no model needed for an empty utterance";

  // One token per rendered byte: find the utterance length whose prompt is exactly at the limits.
  engine.reply = {"ok"};
  ASSERT_TRUE(translate_with_engine(engine, "a", "English", "Chinese (Simplified)"));
  const size_t base = engine.prefilled.back() - 1;
  const std::string at_limit(TRANSLATION_PROMPT_LIMIT - 1 - base, 'a');
  ASSERT_TRUE(translate_with_engine(engine, at_limit, "English", "Chinese (Simplified)"));
  EXPECT_EQ(engine.prefilled.back(), TRANSLATION_PROMPT_LIMIT - 1);
  auto over = translate_with_engine(engine, at_limit + "a", "English", "Chinese (Simplified)");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(),
            "prompt token count out of range: " + std::to_string(TRANSLATION_PROMPT_LIMIT));

  engine.reply = {"Title: t"};
  ASSERT_TRUE(summarize_with_engine(engine, "a", "English"));
  const size_t summary_base = engine.prefilled.back() - 1;
  const std::string summary_max(SUMMARY_PROMPT_MAX - summary_base, 'a');
  ASSERT_TRUE(summarize_with_engine(engine, summary_max, "English"));
  EXPECT_EQ(engine.prefilled.back(), SUMMARY_PROMPT_MAX);
  auto long_summary = summarize_with_engine(engine, summary_max + "a", "English");
  ASSERT_FALSE(long_summary);
  EXPECT_EQ(long_summary.error().message(),
            "prompt token count out of range: " + std::to_string(SUMMARY_PROMPT_MAX + 1));
}

TEST(TranslationRequestTest, SummaryPromptAndTitleRules) {
  ScriptedEngine engine;
  engine.reply = {"\n\n"};
  auto none = summarize_with_engine(engine, " transcript ", "Chinese (Simplified)");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no title produced");
  ASSERT_EQ(engine.rendered.size(), 1u);
  EXPECT_EQ(roles_and_texts(engine.rendered[0]), (std::vector<std::string>{"system|", "user|transcript"}));
  const std::string& system = engine.rendered[0][0].content;
  EXPECT_TRUE(system.starts_with("The input is a transcript of a spoken conversation between people.\n"));
  EXPECT_NE(system.find("(never write \"文章\"/\"the article\"). Write in Chinese (Simplified).\n"),
            std::string::npos);
  EXPECT_TRUE(
      system.ends_with("SUMMARY: <1-2 sentences on what the speakers discussed and any conclusions>"));

  engine.reply = {"<think>plan</think>\n", "TITLE: Plans\n", "SUMMARY: Talked."};
  auto s = summarize_with_engine(engine, "t", "English");
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (TitleSummary{"Plans", "Talked."}));
}

TEST(TranslationRequestTest, MessageBuildingFailuresNameTheirMessage) {
  ScriptedEngine engine;
  engine.reply = {"ok"};
  auto bad_target =
      translate_with_engine(engine, "hi", std::string("Eng\0lish", 8), std::string("Kl\0ingon", 8));
  ASSERT_FALSE(bad_target);
  EXPECT_EQ(bad_target.error().message(), "sys msg: embedded NUL");
  auto bad_text = translate_with_engine(engine, "\xff\xfe", "English", "Chinese (Simplified)");
  ASSERT_FALSE(bad_text);
  EXPECT_TRUE(bad_text.error().message().starts_with("serialize utterance")) << bad_text.error().message();
  auto bad_transcript = summarize_with_engine(engine, std::string("a\0b", 3), "English");
  ASSERT_FALSE(bad_transcript);
  EXPECT_EQ(bad_transcript.error().message(), "user msg: embedded NUL");
}

}  // namespace
}  // namespace local_llm
