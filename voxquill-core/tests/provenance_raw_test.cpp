// A raw text prepared once and used for many outputs must measure each output exactly as the free
// functions do: nothing consumed, remembered or cached for one output may leak into the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mini_pack.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_provenance.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace {
using lexicon_testing::MiniPack;
namespace uni = vq::unicode;

// The standard pack: 在/再 (zai) and 是/时 (shi) sound alike; 四 (si) is a fuzzy variant of shi.
const Lexicon* pack() {
  static const Lexicon lex = MiniPack::standard().add_zh("四", "si", 150).add_zh("门", "men", 150).load();
  return &lex;
}

std::vector<VocabularyTerm> terms(std::initializer_list<std::string_view> texts) {
  std::vector<VocabularyTerm> out;
  for (std::string_view t : texts) out.push_back(VocabularyTerm{uni::decode(t)});
  return out;
}

struct Raw {
  const char* name;
  std::string raw;
  std::vector<VocabularyTerm> vocabulary;
  // Outputs judged one after the other against the same prepared raw text; repeats on purpose.
  std::vector<std::string> outputs;
};

std::vector<Raw> raws() {
  std::string long_raw;
  while (uni::char_count(long_raw) <= MOVED_MAX_CHARS) long_raw += "我们再会议室开会是四点";
  return {
      {"homophones",
       "我们再会议室开会是四点",
       {},
       {"我们在会议室开会，时四点。", "我们在会议室开会是四点。", "我们再会议室开会是四点",
        "四点开会，我们在会议室。", "我们在会议室开会，时四点。", "好的，我们在会议室开会。", "",
        "我门在会议室开会"}},
      {"vocabulary and list numbers",
       "第一点 open ai 的模型 第二点 chat gpt 的价格",
       terms({"OpenAI", "ChatGPT"}),
       {"1. OpenAI 的模型\n2. ChatGPT 的价格", "第一点 OpenAI 的模型，第二点 ChatGPT 的价格。",
        "1. OpenAI 的模型\n2. ChatGPT 的价格", "Sure! 1. OpenAI\n2. ChatGPT",
        "第一点 open ai 的模型 第二点 chat gpt 的价格"}},
      {"English request",
       "please send the report to john before friday",
       {},
       {"Please send the report to John before Friday.",
        "Sure! Here is a polite email: Dear John, please send the report before Friday. Best regards",
        "please send the report before Friday.", "I'm sorry, but I can't help with that request.",
        "Please send the report to John before Friday.", "1. Send the report\n2. Email John"}},
      {"question",
       "what time does the meeting start tomorrow",
       {},
       {"What time does the meeting start tomorrow?", "The meeting starts at ten tomorrow morning.",
        "What time does the meeting start tomorrow?"}},
      {"past the moved limit", long_raw, {}, {long_raw + "。", "我们在会议室开会", long_raw + "。"}},
  };
}

void expect_same_as_free(ProvenanceRaw& prepared, const Raw& r, const std::string& output, uint8_t level,
                         bool backwards) {
  const Lexicon* lex = prepared.lexicon();
  if (backwards) {
    EXPECT_EQ(homophone::reconcile(prepared, output, level),
              homophone::reconcile(lex, r.raw, output, level, r.vocabulary));
    EXPECT_EQ(polish::explain_overlap(prepared, level, output),
              polish::explain_overlap(lex, level, r.raw, output, r.vocabulary));
    EXPECT_EQ(prepared.provenance_mask(output, true),
              provenance_mask(lex, r.raw, output, r.vocabulary, true));
    EXPECT_EQ(prepared.overlap(output, false), overlap_impl(lex, r.raw, output, r.vocabulary, false));
    EXPECT_EQ(polish::explain(prepared, level, output),
              polish::explain(lex, level, r.raw, output, r.vocabulary));
  } else {
    EXPECT_EQ(prepared.overlap(output, true), overlap_impl(lex, r.raw, output, r.vocabulary, true));
    EXPECT_EQ(prepared.provenance_mask(output, false),
              provenance_mask(lex, r.raw, output, r.vocabulary, false));
    EXPECT_EQ(prepared.ordered_sourced_moved(output),
              ordered_sourced_moved(lex, r.raw, output, r.vocabulary));
    EXPECT_EQ(polish::explain(prepared, level, output),
              polish::explain(lex, level, r.raw, output, r.vocabulary));
    EXPECT_EQ(homophone::reconcile(prepared, output, level),
              homophone::reconcile(lex, r.raw, output, level, r.vocabulary));
  }
}

TEST(ProvenanceRawTest, EveryOutputIsMeasuredAsIfAlone) {
  for (const Raw& r : raws()) {
    SCOPED_TRACE(r.name);
    for (const Lexicon* lex : {pack(), static_cast<const Lexicon*>(nullptr)}) {
      SCOPED_TRACE(lex ? "pack" : "no pack");
      for (uint8_t level : {polish::LEVEL_STRICT, polish::LEVEL_CORRECTION, polish::LEVEL_DICTATION}) {
        SCOPED_TRACE(int(level));
        ProvenanceRaw prepared(lex, r.raw, r.vocabulary);
        for (const std::string& output : r.outputs) {
          SCOPED_TRACE(output);
          expect_same_as_free(prepared, r, output, level, false);
        }
        for (auto it = r.outputs.rbegin(); it != r.outputs.rend(); ++it) {
          SCOPED_TRACE("backwards " + *it);
          expect_same_as_free(prepared, r, *it, level, true);
        }
      }
    }
  }
}

// The sound-alike pass consumes the raw characters it matches: a second output must find them all again.
TEST(ProvenanceRawTest, ASecondOutputFindsTheRawCharactersAgain) {
  ProvenanceRaw prepared(pack(), "我们再会议室开会", {});
  EXPECT_EQ(prepared.overlap("我们在会议室开会", true), 8u);
  EXPECT_EQ(prepared.overlap("我们在会议室开会，在会议室", true), 8u);
  EXPECT_EQ(prepared.overlap("在会议室我们开会", true), 8u);
  EXPECT_EQ(prepared.ordered_sourced_moved("在会议室我们开会"), 2u);
  EXPECT_EQ(prepared.ordered_sourced_moved("我们在会议室开会"), 0u);
}

}  // namespace
}  // namespace lexicon
