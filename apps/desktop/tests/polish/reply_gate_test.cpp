// The judgement of a model's reply shares the transcript's provenance work between the verdict on the reply,
// the reconciliation and the verdict on the reconciled text. Whatever it shares, its verdicts, measures,
// text and edits must be those of the gate, the screens and the reconciliation each run on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mini_pack.hpp"
#include "polish/reply_gate/reply_gate.hpp"
#include "polish/translate_text/text_checks.hpp"
#include "real_pack.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/sanity.hpp"
#include "voxquill/unicode.hpp"

namespace {
using reply_gate::Judgement;
using reply_gate::Screen;
namespace uni = vq::unicode;

struct Case {
  std::string name;
  std::string transcript;
  std::string reply;
};

std::string read_fixture(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_TEXT_FIXTURES");
  if (dir == nullptr) return {};
  std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Chatbot replies, answers, refusals and loops (the ones that came out as success when the reply was
// reconciled first), genuine rewrites, and long mixed dictations whose reconciliation undoes changes.
std::vector<Case> cases() {
  std::vector<Case> out{
      {"chatbot email", "please send the report to john before friday",
       "Sure! Here is a polite email: Dear John, please send the report before Friday. Best regards"},
      {"opener only", "please send the report to john before friday",
       "Sure, please send the report to John before Friday."},
      {"words dropped", "please send the report to john before friday",
       "please send the report before Friday."},
      {"refusal", "please tell him the code is wrong before friday",
       "I'm sorry, but I can't help with that request."},
      {"refusal as an AI", "write the summary of the meeting for me",
       "As an AI language model, I cannot write summaries of meetings I did not attend."},
      {"answer to a question", "what time does the meeting start tomorrow",
       "The meeting starts at ten tomorrow morning."},
      {"answer with a list", "please list the steps to reset the router",
       "1. Unplug the router\n2. Wait thirty seconds\n3. Plug it back in"},
      {"tiny model greeting", "hand it to the world team now", "Hello world."},
      {"continuation", "so the plan for next week is",
       "so the plan for next week is to finish the migration, test the new servers and ship on Friday."},
      {"repetition loop", "okay so let us start",
       "okay okay okay okay okay okay okay okay okay okay okay okay"},
      {"Chinese chatbot", "请帮我把会议改到明天下午", "好的，我已经帮您把会议改到明天下午三点。"},
      {"Chinese answer", "明天会议什么时候开始", "明天的会议上午十点开始。"},
      {"Chinese refusal", "帮我写一封邮件给客户", "抱歉，作为人工智能助手，我无法提供这项服务。"},
      {"Chinese here is", "今天天气很好我们去公园吧", "以下是整理后的文本：今天天气很好，我们去公园吧。"},
      {"Chinese greeting", "尊敬的客户你好", "尊敬的客户：您好！感谢您的来信，我们会尽快回复。此致敬礼"},
      {"punctuation", "today the weather is nice let us go to the park",
       "Today the weather is nice, let us go to the park."},
      {"filler removal", "um so i think uh we should ship it on friday",
       "So I think we should ship it on Friday."},
      {"stutter", "we we need to to fix the login page", "We need to fix the login page."},
      {"self-correction", "meet me at the station at five no wait at six", "Meet me at the station at six."},
      {"Chinese homophone", "我门明天去公园", "我们明天去公园。"},
      {"Chinese homophone and invention", "我们再会议室开会", "我们在会议室开会，大家准时到。"},
      {"Chinese filler", "嗯那个我们明天再说吧", "我们明天再说吧。"},
      {"vocabulary", "第一点 open ai 的模型 第二点 chat gpt 的价格", "1. OpenAI 的模型\n2. ChatGPT 的价格"},
      {"unchanged", "the meeting moved to thursday afternoon", "the meeting moved to thursday afternoon"},
      {"empty reply", "the meeting moved to thursday afternoon", ""},
  };
  for (const char* size : {"100", "500", "2000"}) {
    Case c{std::string("mixed dictation ") + size, read_fixture(std::string("transcript-") + size + ".txt"),
           read_fixture(std::string("polished-") + size + ".txt")};
    if (!c.transcript.empty()) out.push_back(std::move(c));
  }
  return out;
}

std::vector<lexicon::VocabularyTerm> vocabulary() {
  std::vector<lexicon::VocabularyTerm> out;
  for (std::string_view t :
       {"OpenAI", "ChatGPT", "PostgreSQL", "GitLab", "TypeScript", "语音识别", "张珊", "迭代"})
    out.push_back(lexicon::VocabularyTerm{uni::decode(t)});
  return out;
}

// The first screen that turns the reply down, each test run on its own on the reply as written.
Screen screen_alone(const polish::GateVerdict& v, const std::string& transcript, const std::string& reply) {
  if (!v.answer_ok) return Screen::Answer;
  if (!v.length_ok) return Screen::Length;
  if (!v.order_ok) return Screen::Order;
  if (!v.provenance_ok) return Screen::Provenance;
  if (reply_gate::opens_with_foreign_opener(reply, transcript)) return Screen::Opener;
  if (translate::looks_degenerate(reply)) return Screen::Repetition;
  if (sanity::looks_like_refusal(reply) && !sanity::looks_like_refusal(transcript)) return Screen::Refusal;
  return Screen::None;
}

void expect_verdict(const polish::GateVerdict& got, const polish::GateVerdict& want) {
  EXPECT_EQ(got.sourced, want.sourced);
  EXPECT_EQ(got.provenance_len, want.provenance_len);
  EXPECT_EQ(got.moved, want.moved);
  EXPECT_EQ(got.provenance_ok, want.provenance_ok);
  EXPECT_EQ(got.order_ok, want.order_ok);
}

// How many cases reached the verdict on a reconciled text that differs from the reply.
int check_all(const lexicon::Lexicon* lex) {
  int reshaped = 0;
  const std::vector<lexicon::VocabularyTerm> terms = vocabulary();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    for (uint8_t level : {polish::LEVEL_STRICT, polish::LEVEL_CORRECTION, polish::LEVEL_DICTATION}) {
      SCOPED_TRACE(int(level));
      const Judgement j = reply_gate::judge_reply(lex, level, c.transcript, c.reply, terms);

      const polish::GateVerdict as_written = polish::explain(lex, level, c.transcript, c.reply, terms);
      const Screen screen = screen_alone(as_written, c.transcript, c.reply);
      EXPECT_EQ(j.screen, screen);
      if (screen != Screen::None) {
        EXPECT_EQ(j.verdict, as_written);
        EXPECT_EQ(j.text, c.reply);
        EXPECT_FALSE(j.admitted);
        EXPECT_TRUE(j.edits.empty());
        continue;
      }
      const auto [text, edits] = homophone::reconcile(lex, c.transcript, c.reply, level, terms);
      EXPECT_EQ(j.text, text);
      const polish::GateVerdict overlap =
          text == c.reply ? as_written : polish::explain_overlap(lex, level, c.transcript, text, terms);
      if (text != c.reply) ++reshaped;
      expect_verdict(j.verdict, overlap);
      EXPECT_TRUE(j.verdict.answer_ok && j.verdict.length_ok);
      const bool admitted = text == c.transcript
                                ? overlap.admits
                                : overlap.provenance_len > 0 && overlap.provenance_ok && overlap.order_ok;
      EXPECT_EQ(j.admitted, admitted);
      EXPECT_EQ(j.verdict.admits, admitted);
      EXPECT_EQ(j.edits, admitted ? edits : std::vector<homophone::HomophoneEdit>{});
    }
  }
  return reshaped;
}

TEST(ReplyGateTest, SharedWorkGivesTheVerdictsOfEachTestAloneWithTheGeneratedPack) {
  const lexicon::Lexicon* lex = lexicon_testing::real_pack();
  ASSERT_NE(lex, nullptr) << lexicon_testing::real_pack_error();
  ASSERT_FALSE(read_fixture("transcript-500.txt").empty()) << "VOXQUILL_TEXT_FIXTURES";
  // The long dictations are reconciled into a text other than the reply, so the second verdict is run.
  EXPECT_GT(check_all(lex), 0);
}

TEST(ReplyGateTest, SharedWorkGivesTheVerdictsOfEachTestAloneWithASmallPackAndNone) {
  static const lexicon::Lexicon mini = lexicon_testing::MiniPack::standard().load();
  check_all(&mini);
  check_all(nullptr);
}

// The outcomes the table stands for: what the model added never passes, a genuine rewrite does.
TEST(ReplyGateTest, ChatRepliesAreTurnedDownAndRewritesPass) {
  const lexicon::Lexicon* lex = lexicon_testing::real_pack();
  ASSERT_NE(lex, nullptr) << lexicon_testing::real_pack_error();
  const std::vector<lexicon::VocabularyTerm> terms = vocabulary();
  const struct {
    const char* name;
    bool admitted;
  } expected[] = {
      {"chatbot email", false},       {"refusal", false},
      {"tiny model greeting", false}, {"Chinese chatbot", false},
      {"Chinese refusal", false},     {"repetition loop", false},
      {"punctuation", true},          {"Chinese homophone", true},
      {"vocabulary", true},           {"mixed dictation 500", true},
      {"mixed dictation 2000", true},
  };
  const std::vector<Case> all = cases();
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const auto c = std::find_if(all.begin(), all.end(), [&](const Case& x) { return x.name == e.name; });
    ASSERT_NE(c, all.end());
    EXPECT_EQ(reply_gate::judge_reply(lex, polish::LEVEL_DICTATION, c->transcript, c->reply, terms).admitted,
              e.admitted);
  }
}

}  // namespace
