#include "voxquill/sanity.hpp"

#include <gtest/gtest.h>

#include <unordered_map>

#include "voxquill/unicode.hpp"

namespace {

// Exact matching of output characters against the raw text's characters, each raw character used once: the
// first pass of the provenance overlap, enough to tell a rewrite from an unrelated text here.
uint64_t exact_sourced(std::string_view raw, std::string_view output) {
  std::unordered_map<char32_t, int> left;
  for (char32_t c : vq::unicode::decode(raw)) ++left[c];
  uint64_t n = 0;
  for (char32_t c : vq::unicode::decode(output)) {
    if (left[c] > 0) {
      --left[c];
      ++n;
    }
  }
  return n;
}

TEST(SanityTest, EnTokens) {
  EXPECT_EQ(sanity::en_tokens("Tell me, GPT-4o! 你好abc12 "),
            (std::vector<std::string>{"Tell", "me", "GPT", "4o", "abc12"}));
  EXPECT_TRUE(sanity::en_tokens("，。 你好").empty());
}

TEST(SanityTest, AnswerTestOnQuestions) {
  struct Case {
    const char* raw;
    const char* output;
    bool answer;
  } cases[] = {
      {"今天天气怎么样？", "今天天气晴朗。", true},
      {"今天天气怎么样？", "今天天气怎么样？", false},
      {"今天天气怎么样？", "今天天气怎么样。", false},  // the marker is echoed
      {"你去吗", "我去。", true},
      {"你去吗 ", "我去。", true},         // spaces after the particle
      {"你去吗，好", "我去。", true},      // the particle ends a clause
      {"你去吗. 好", "我去。", false},     // the ASCII full stop does not end a clause
      {"你去吗", "你去吗？", false},       // still a question
      {"就这么", "好的", false},           // 么 after 这 is no particle
      {"这么好", "很好", false},           // no clause ends with 么
      {"好，么", "好", true},              // a clause of 么 alone counts
      {"你是不是学生", "我是学生", true},  // A-not-A question
      {"你是不是学生", "你是不是学生。", false},
      {"what time is it", "It is three.", false},  // question words alone are no question
      {"what time is it?", "It is three.", true},
      {"what time is it?", "What time is it.", false},  // the question word is echoed
      {"is it raining", "Yes.", true},                  // leading auxiliary
      {"Is it raining", "Yes.", true},
      {"is it raining", "It is raining.", false},  // the auxiliary is echoed
      {"this is it", "Yes.", false},               // an auxiliary not in first place
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.raw) + " -> " + c.output);
    EXPECT_EQ(sanity::looks_like_answer_with(c.raw, c.output, exact_sourced), c.answer);
  }
}

TEST(SanityTest, AnswerTestOnRequests) {
  struct Case {
    const char* raw;
    const char* output;
    bool answer;
  } cases[] = {
      {"请写一封邮件", "尊敬的王经理：……", true},
      {"  请写一封邮件", "尊敬的王经理：……", true},           // leading white space before the opener
      {"请写一封邮件", "写一封邮件给王经理。尊敬的", false},  // the request is kept
      {"请写一封邮件", "好的没问题", false},                  // no shape of a composed reply
      {"请写一封邮件", "", false},
      {"帮我想三个名字", "1、小明\n2、小红", true},
      {"帮我想三个名字", "名字如下：\r\n  1. 小明\r\n  2. 小红", true},
      {"tell me a joke", "Here is one: a horse walks into a bar.", true},
      {"please list the fruits we need", "- apples\n- pears", true},
      {"please list the fruits we need", "Please list the fruits. Here is", false},  // request echoed
      {"tell them a joke", "Here is one: a horse walks into a bar.", false},         // no request
      // A close rewrite of a request passes, whatever its shape.
      {"please name the fruits we need", "- the fruits we need", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.raw) + " -> " + c.output);
    EXPECT_EQ(sanity::looks_like_answer_with(c.raw, c.output, exact_sourced), c.answer);
  }
}

TEST(SanityTest, AnswerTestAsksForTheOverlapOnlyForLengthCheckedRequests) {
  int calls = 0;
  const sanity::SourcedCount counting = [&calls](std::string_view r, std::string_view o) {
    ++calls;
    return exact_sourced(r, o);
  };
  EXPECT_TRUE(sanity::looks_like_answer_with("你去吗", "我去。", counting));
  EXPECT_FALSE(sanity::looks_like_answer_with("随便说说", "随便说说。", counting));
  EXPECT_EQ(calls, 0);
  // With a count that calls everything sourced, a short output of a request is a rewrite.
  const sanity::SourcedCount everything = [](std::string_view, std::string_view o) {
    return static_cast<uint64_t>(vq::unicode::char_count(o));
  };
  EXPECT_FALSE(sanity::looks_like_answer_with("请写一封邮件", "尊敬的王经理：……", everything));
  // ... but not one beyond 120% of the request plus 8 characters: here 6 → 15 characters allowed.
  EXPECT_FALSE(sanity::looks_like_answer_with("请写一封邮件", "尊敬的王经理：你好啊朋友们好吗", everything));
  EXPECT_TRUE(sanity::looks_like_answer_with("请写一封邮件", "尊敬的王经理：你好啊朋友们好吗？", everything));
}

TEST(SanityTest, AnswerTestWithTheRealOverlapCount) {
  const std::vector<lexicon::VocabularyTerm> none;
  // A request carried out with new words is an answer; the same request tidied up is a rewrite.
  EXPECT_TRUE(
      sanity::looks_like_answer(nullptr, "请写一封邮件", "尊敬的王经理：您好，下周的会议改到周三。", none));
  EXPECT_FALSE(sanity::looks_like_answer(nullptr, "请写一封邮件", "请写一封邮件。", none));
  EXPECT_FALSE(sanity::looks_like_answer(nullptr, "随便说说", "随便说说。", none));
}

TEST(SanityTest, Refusals) {
  const std::string pad21(21, 'x');
  const std::string pad22(22, 'x');
  struct Case {
    std::string text;
    bool refusal;
  } cases[] = {
      {"I'm sorry, but I cannot translate this", true},
      {"I'm sorry.", false},                                                         // an apology alone
      {"The weather is very nice today. I'm sorry, I cannot translate it.", false},  // apology too late
      {pad21 + "I'm sorry, I cannot translate it", true},   // apology ends at character 30
      {pad22 + "I'm sorry, I cannot translate it", false},  // ... or one later
      {"AS AN AI, I prefer not to.", true},
      {std::string(192, 'x') + "As an AI", true},  // ends at character 200
      {std::string(193, 'x') + "As an AI", false},
      {"抱歉，我无法翻译这段内容", true},
      {"对不起，我不能提供翻译", true},
      {"对不起，我们明天见", false},
      {"Ich kann das nicht übersetzen", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanity::looks_like_refusal(c.text), c.refusal);
  }
}

TEST(SanityTest, ScrubAsrArtifacts) {
  const std::string forty(40, 'a');
  struct Case {
    std::string text;
    std::string scrubbed;
  } cases[] = {
      {"你好（笑声）世界<|zh|>", "你好世界"},
      {"<|zh|><|NEUTRAL|>hello", ""},
      {"  ♪ la la ♫  ", "la la"},
      {"a (b", "a (b"},
      {"(" + forty + ")x", "x"},                   // 40 characters inside: a note
      {"(" + forty + "a)x", "(" + forty + "a)x"},  // 41: kept
      {"（laugh) ok", "ok"},                       // either form closes either form
      {"[music］ ok", "ok"},
      {"(x] ok", "(x] ok"},          // a square closer does not close a round opener
      {"a (b (c) d) e", "a  d) e"},  // the first closer ends the note
      {"( 就这样", "( 就这样"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(sanity::scrub_asr_artifacts(c.text), c.scrubbed);
  }
}

TEST(SanityTest, TamePreviewCaps) {
  struct Case {
    const char* text;
    bool strict;
    const char* tamed;
  } cases[] = {
      {"HELLO WORLD. HOW ARE YOU", true, "Hello world. How are you"},
      {"NASA", true, "NASA"},                // fewer than 8 letters
      {"HELLO world", true, "HELLO world"},  // half capitals
      {"ABCDEFGHij", true, "Abcdefghij"},    // exactly 80%
      {"iPhone", false, "Iphone"},
      {"Hello，world！", false, "Hello, world!"},
      {"Hello，world！", true, "Hello, world!"},  // marks alone are normalised
      {"你好，世界", false, "你好，世界"},
      {"hello。 world", false, "Hello. World"},  // no second space
      {"yes i think i'm ok", false, "Yes I think I'm ok"},
      {"3 APPLES. OK THEN", true, "3 apples. Ok then"},  // a sentence opening with a digit
      {"你好 WORLD，好", false, "你好 world，好"},       // CJK: no capital, marks kept
      {"WAIT… WHAT？HOW", true, "Wait… What? How"},
      {"ÉCOLE IS GREAT", true, "école is great"},  // the first letter is not ASCII
      {"", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.strict ? " (strict)" : ""));
    EXPECT_EQ(sanity::tame_preview_caps(c.text, c.strict), c.tamed);
  }
}

}  // namespace
