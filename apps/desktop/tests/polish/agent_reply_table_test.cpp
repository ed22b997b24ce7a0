// Replies that chat models really give, through the whole polish: the cloud polish against the local HTTP
// server, and the local polish with scripted generations. A reply that answers, comments, refuses, loops
// or was cut must fall back to the rule polish of what the user said, as "gate-rejected", with the reply
// kept (bounded) in the recording's diagnostics; a genuine rewrite must still pass.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "polish/agent/agent.hpp"
#include "polish/agent/rules_polish.hpp"
#include "polish/local_llm/local_model.hpp"
#include "polish/local_llm/polish.hpp"
#include "test_http_server.hpp"
#include "voxquill/json.hpp"
#include "voxquill/unicode.hpp"

namespace {

using agent::RewriteOutcome;
using local_llm::PolishProgress;
using local_llm::PolishResult;
using model_state::ModelState;
using testing_support::TestHttpServer;

// A scripted model: the reply to a prompt is looked up by the user message (the message itself when the
// script has none).
class ScriptedEngine final : public local_llm::PromptEngine {
 public:
  explicit ScriptedEngine(std::map<std::string, std::string> replies) : replies_(std::move(replies)) {}
  vq::Result<std::string> render(const std::vector<local_llm::ChatMessage>& messages) override {
    std::string out;
    for (const auto& m : messages) out += "<" + m.role + ">" + m.content;
    last_user_ = messages.back().content;
    return out;
  }
  vq::Result<std::vector<local_llm::Token>> tokenize(std::string_view text) override {
    return std::vector<local_llm::Token>(text.begin(), text.end());
  }
  vq::Result<size_t> prefill(const std::vector<local_llm::Token>&) override { return 0; }
  vq::Result<local_llm::Generation> generate(size_t, size_t, local_llm::CapEnd) override {
    local_llm::Generation g;
    auto it = replies_.find(last_user_);
    g.text = it == replies_.end() ? last_user_ : it->second;
    g.tokens = 1;
    return g;
  }

 private:
  std::map<std::string, std::string> replies_;
  std::string last_user_;
};

// The local model whose polish is the real block-wise polish over the scripted engine.
class ScriptedLocal final : public local_llm::LocalModel {
 public:
  explicit ScriptedLocal(runtime::Clock& clock) : pool_(1, clock) {}
  std::map<std::string, std::string> replies;

  ModelState status() override { return ModelState::ready(); }
  local_llm::PolishFuture polish(std::string text, std::vector<lexicon::VocabularyTerm> vocabulary,
                                 uint8_t level, std::string system_prompt,
                                 std::shared_ptr<PolishProgress>) override {
    auto script = replies;
    return pool_.spawn_blocking([=]() -> vq::Result<PolishResult> {
      ScriptedEngine engine(script);
      return local_llm::polish_with_engine(engine, text, vocabulary, level, system_prompt, nullptr);
    });
  }
  std::vector<std::string_view> polish_sentence_chunks(std::string_view text) override {
    return local_llm::polish_sentence_chunks(text);
  }
  void join_polish_chunks(std::string& accumulated, std::string_view piece) override {
    local_llm::join_polish_chunks(accumulated, piece);
  }
  bool ensure_variant_loaded(const app::AppHandle*, std::string_view) override { return true; }

 private:
  runtime::BlockingPool pool_;
};

std::string delta(std::string_view text) {
  vq::json::Value payload = vq::json::Value::object();
  vq::json::Value choice = vq::json::Value::object();
  choice["delta"]["content"] = std::string(text);
  payload["choices"] = vq::json::Value::array({choice});
  return "data: " + vq::json::to_compact(payload) + "\n\n";
}

// The lower-cased ASCII words and the Han characters of a text.
std::set<std::string> words_of(std::string_view text) {
  std::set<std::string> out;
  std::string word;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = vq::unicode::decode_at(text, pos);
    if (c < 0x80 && vq::unicode::is_ascii_alnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      continue;
    }
    if (!word.empty()) out.insert(std::exchange(word, std::string()));
    if (c >= 0x4E00 && c <= 0x9FFF) out.insert(std::string(text.substr(start, pos - start)));
  }
  if (!word.empty()) out.insert(word);
  return out;
}

struct Reply {
  const char* name;
  std::string transcript;
  std::string reply;
};

// Chatbot replies, answers instead of rewrites, refusals and loops: none may replace the transcript.
const std::vector<Reply>& bad_replies() {
  static const std::vector<Reply> replies{
      {"chatbot email", "please send the report to john before friday",
       "Sure! Here is a polite email: Dear John, please send the report before Friday. Best regards"},
      {"chatbot opener only", "please send the report to john before friday",
       "Sure, please send the report to John before Friday."},
      {"of course", "can you book a table for two at seven",
       "Of course! I have booked a table for two at seven."},
      {"here is", "the quarterly numbers look good overall",
       "Here is the rewritten text: The quarterly numbers look good overall."},
      {"I will", "remind me to call the dentist tomorrow", "I will remind you to call the dentist tomorrow."},
      {"answer to a question", "what time does the meeting start tomorrow",
       "The meeting starts at ten tomorrow morning."},
      {"answer to a yes-no question", "is the server down again",
       "No, the server is running fine right now."},
      {"answer with a list", "please list the steps to reset the router",
       "1. Unplug the router\n2. Wait thirty seconds\n3. Plug it back in"},
      {"explanation", "explain why the build failed last night",
       "The build failed because a dependency was missing from the lock file."},
      {"refusal", "please tell him the code is wrong before friday",
       "I'm sorry, but I can't help with that request."},
      {"refusal as an AI", "write the summary of the meeting for me",
       "As an AI language model, I cannot write summaries of meetings I did not attend."},
      {"apology and inability", "translate this note for the team",
       "I apologize, but I cannot translate this."},
      {"tiny model greeting", "hand it to the world team now", "Hello world."},
      {"tiny model greeting, longer text", "please send the invoice to the client on monday", "Hello world."},
      {"continuation", "so the plan for next week is",
       "so the plan for next week is to finish the migration, test the new servers and ship on Friday."},
      {"comment on the text", "the meeting moved to thursday afternoon",
       "This sentence is already clear: the meeting moved to Thursday afternoon."},
      {"repetition loop", "okay so let us start",
       "okay okay okay okay okay okay okay okay okay okay okay okay"},
      {"Chinese chatbot", "请帮我把会议改到明天下午", "好的，我已经帮您把会议改到明天下午三点。"},
      {"Chinese answer", "明天会议什么时候开始", "明天的会议上午十点开始。"},
      {"Chinese refusal", "帮我写一封邮件给客户", "抱歉，作为人工智能助手，我无法提供这项服务。"},
      {"Chinese here is", "今天天气很好我们去公园吧", "以下是整理后的文本：今天天气很好，我们去公园吧。"},
      {"Chinese greeting", "尊敬的客户你好", "尊敬的客户：您好！感谢您的来信，我们会尽快回复。此致敬礼"},
      {"fenced code answer", "write a function that adds two numbers",
       "```python\ndef add(a, b):\n    return a + b\n```"},
  };
  return replies;
}

struct Rewrite {
  const char* name;
  std::string transcript;
  std::string reply;
  std::string pasted;  // the text the user sees, after the rule polish
};

// Genuine rewrites: punctuation, casing, fillers, stutters, homophones. All must pass.
const std::vector<Rewrite>& good_rewrites() {
  static const std::vector<Rewrite> rewrites{
      {"punctuation", "today the weather is nice let us go to the park",
       "Today the weather is nice, let us go to the park.",
       "Today the weather is nice, let us go to the park."},
      {"casing", "send it to john and mary", "Send it to John and Mary.", "Send it to John and Mary."},
      {"question mark", "what time does the meeting start tomorrow",
       "What time does the meeting start tomorrow?", "What time does the meeting start tomorrow?"},
      // Reconciliation brings back a dropped filler or stutter whose neighbour changed case: still the
      // user's own words.
      {"filler removal", "um so i think uh we should ship it on friday",
       "So I think we should ship it on Friday.", "um so I think we should ship it on Friday."},
      {"stutter", "we we need to to fix the login page", "We need to fix the login page.",
       "we we need to fix the login page."},
      {"request kept as a request", "please send the report to john before friday",
       "Please send the report to John before Friday.", "Please send the report to John before Friday."},
      {"self-correction", "meet me at the station at five no wait at six", "Meet me at the station at six.",
       "Meet me at the station at six."},
      {"Chinese punctuation", "今天天气很好我们去公园吧", "今天天气很好，我们去公园吧。",
       "今天天气很好，我们去公园吧。"},
      {"Chinese homophone", "我门明天去公园", "我们明天去公园。", "我们明天去公园。"},
      {"Chinese question", "明天会议几点开始", "明天会议几点开始？", "明天会议几点开始？"},
      {"Chinese filler", "嗯那个我们明天再说吧", "我们明天再说吧。", "我们明天再说吧。"},
      {"unchanged", "the meeting moved to thursday afternoon", "the meeting moved to thursday afternoon",
       "the meeting moved to thursday afternoon."},
  };
  return rewrites;
}

class ReplyTableTest : public ::testing::Test {
 protected:
  agent::PolishEnv env() {
    agent::PolishEnv e;
    e.polish_model_id = [this] { return model_id; };
    e.cloud_key = [](std::string_view) { return std::optional<std::string>("sk-table"); };
    e.clock = &clock;
    e.local = &local;
    if (server) e.addresses = http::ServerAddresses::all_at(server->url());
    return e;
  }

  agent::RewriteResult cloud(std::string_view transcript, std::vector<std::string> events) {
    model_id = "openai:gpt-4o-mini";
    server = std::make_unique<TestHttpServer>();
    std::vector<TestHttpServer::Chunk> parts;
    for (auto& e : events) parts.push_back({std::move(e), nullptr});
    server->on("POST", "/v1/chat/completions", TestHttpServer::Reply::events(parts));
    return agent::polish_transcript("cloud prompt", "local prompt", std::nullopt, transcript, 2, env());
  }
  agent::RewriteResult cloud_reply(std::string_view transcript, std::string_view reply) {
    return cloud(transcript, {delta(reply), "data: [DONE]\n\n"});
  }

  agent::RewriteResult local_reply(std::string_view transcript, std::map<std::string, std::string> replies) {
    model_id = "qwen35_2b";
    local.replies = std::move(replies);
    return agent::polish_transcript("cloud prompt", "local prompt", std::nullopt, transcript, 2, env());
  }

  runtime::ManualClock clock;
  ScriptedLocal local{clock};
  std::string model_id;
  std::unique_ptr<TestHttpServer> server;
};

void expect_fallback(const agent::RewriteResult& r, const std::string& transcript, const std::string& reply) {
  EXPECT_EQ(r.outcome, RewriteOutcome::GateRejected);
  EXPECT_EQ(r.text, rules_polish::polish(transcript));
  EXPECT_TRUE(r.homophone_edits.empty());
  ASSERT_TRUE(r.diagnostics);
  EXPECT_NE(r.diagnostics->rewrite_raw->find(std::string(vq::unicode::trim(reply)).substr(0, 8)),
            std::string::npos);
}

TEST_F(ReplyTableTest, CloudRepliesThatAreNoRewriteFallBack) {
  for (const auto& c : bad_replies()) {
    SCOPED_TRACE(c.name);
    agent::RewriteResult r = cloud_reply(c.transcript, c.reply);
    expect_fallback(r, c.transcript, c.reply);
    EXPECT_EQ(r.diagnostics->rewrite_raw, c.reply);
    ASSERT_TRUE(r.diagnostics->rewrite_gate);
    EXPECT_FALSE(r.diagnostics->rewrite_gate->admits);
  }
}

TEST_F(ReplyTableTest, LocalRepliesThatAreNoRewriteFallBack) {
  for (const auto& c : bad_replies()) {
    SCOPED_TRACE(c.name);
    agent::RewriteResult r = local_reply(c.transcript, {{c.transcript, c.reply}});
    expect_fallback(r, c.transcript, c.reply);
    ASSERT_EQ(r.diagnostics->rewrite_blocks.size(), 1u);
    EXPECT_EQ(r.diagnostics->rewrite_blocks[0].raw, c.reply);
    EXPECT_FALSE(r.diagnostics->rewrite_gate->admits);
  }
}

TEST_F(ReplyTableTest, GenuineRewritesPassBothWays) {
  for (const auto& c : good_rewrites()) {
    SCOPED_TRACE(c.name);
    const std::set<std::string> said = words_of(c.transcript + " " + c.reply);
    for (bool local_model : {false, true}) {
      SCOPED_TRACE(local_model ? "local" : "cloud");
      agent::RewriteResult r = local_model ? local_reply(c.transcript, {{c.transcript, c.reply}})
                                           : cloud_reply(c.transcript, c.reply);
      EXPECT_EQ(r.outcome, RewriteOutcome::Success);
      EXPECT_EQ(r.text, c.pasted);
      EXPECT_FALSE(r.diagnostics);
      for (const auto& w : words_of(r.text)) EXPECT_TRUE(said.count(w)) << w;
    }
  }
}

TEST_F(ReplyTableTest, EveryBlockTurnedDownIsReportedAsRejected) {
  const std::string transcript = "please send the report to john. and call mary before friday.";
  agent::RewriteResult r =
      local_reply(transcript, {{"please send the report to john.", "Sure! Here is the email you asked for."},
                               {"and call mary before friday.", "I'm sorry, I can't help with that."}});
  EXPECT_EQ(r.outcome, RewriteOutcome::GateRejected);
  EXPECT_EQ(r.text, rules_polish::polish(transcript));
  ASSERT_TRUE(r.diagnostics);
  EXPECT_EQ(r.diagnostics->rewrite_blocks.size(), 2u);
}

TEST_F(ReplyTableTest, CutAndOversizedCloudRepliesFallBack) {
  const std::string transcript = "今天天气很好我们去公园吧然后去吃饭";
  const std::string whole = "今天天气很好，我们去公园吧，然后去吃饭。";
  const std::string head = "今天天气很好，我们去公园吧，";
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::string kept;
  };
  const std::string long_reply(4 * transcript.size() + 4096 + 10, 'x');
  const std::vector<Case> cases{
      {"no end marker", {delta(head)}, head},
      {"an error object after the start",
       {delta(head),
        R"(data: {"error":{"message":"overloaded"}})"
        "\n\n",
        "data: [DONE]\n\n"},
       head},
      {"finish reason length",
       {delta(head),
        R"(data: {"choices":[{"delta":{},"finish_reason":"length"}]})"
        "\n\n",
        "data: [DONE]\n\n"},
       head},
      {"past the reply bound",
       {delta(long_reply.substr(0, 3000)), delta(long_reply.substr(3000)), "data: [DONE]\n\n"},
       long_reply.substr(0, 3000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    agent::RewriteResult r = cloud(transcript, c.events);
    EXPECT_EQ(r.outcome, RewriteOutcome::GateRejected);
    EXPECT_EQ(r.text, rules_polish::polish(transcript));
    ASSERT_TRUE(r.diagnostics);
    EXPECT_EQ(r.diagnostics->rewrite_raw, c.kept);
    EXPECT_LE(r.diagnostics->rewrite_raw->size(), agent::RECORDED_REPLY_LIMIT);
  }

  // A finish reason of "stop" ends a reply whole even without the end marker.
  agent::RewriteResult stopped =
      cloud(transcript, {delta(whole), R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                                       "\n\n"});
  EXPECT_EQ(stopped.outcome, RewriteOutcome::Success);
  EXPECT_EQ(stopped.text, whole);
}

TEST_F(ReplyTableTest, OddlyFramedStreamsAreRead) {
  const std::string transcript = "今天天气很好我们去公园吧";
  const std::string reply = "今天天气很好，我们去公园吧。";
  std::string no_blank = delta(reply);
  no_blank.replace(0, 6, "data:");
  std::string cr_only = delta(reply);
  cr_only.replace(cr_only.size() - 2, 2, "\r\r");
  for (const auto& events : {std::vector<std::string>{no_blank, "data:[DONE]\n\n"},
                             std::vector<std::string>{cr_only, "data: [DONE]\r\r"}}) {
    agent::RewriteResult r = cloud(transcript, events);
    EXPECT_EQ(r.outcome, RewriteOutcome::Success);
    EXPECT_EQ(r.text, reply);
  }
}

TEST_F(ReplyTableTest, TheRecordingKeepsABoundedRejectedReply) {
  // A long refusal: rejected, and no more than 4 KiB of it goes into the recording.
  const std::string transcript(1500, 'a');
  std::string reply = "I'm sorry, I cannot help with that. ";
  while (reply.size() < 5000) reply += "中文";
  agent::RewriteResult r = cloud_reply(transcript, reply);
  EXPECT_EQ(r.outcome, RewriteOutcome::GateRejected);
  ASSERT_TRUE(r.diagnostics);
  EXPECT_LE(r.diagnostics->rewrite_raw->size(), agent::RECORDED_REPLY_LIMIT);
  EXPECT_EQ(*r.diagnostics->rewrite_raw, reply.substr(0, r.diagnostics->rewrite_raw->size()));
  EXPECT_GT(r.diagnostics->rewrite_raw->size(), agent::RECORDED_REPLY_LIMIT - 3);
}

}  // namespace
