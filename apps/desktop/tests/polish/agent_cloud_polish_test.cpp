#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "base/runtime/clock.hpp"
#include "polish/agent/cloud_polish.hpp"
#include "polish/agent/openai.hpp"
#include "test_http_server.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/lexicon.hpp"

namespace {

using namespace std::chrono_literals;
using agent::RewriteOutcome;
using testing_support::Gate;
using testing_support::RawHttpServer;
using testing_support::TestHttpServer;

constexpr const char* KEY = "sk-test-7f3a";
constexpr const char* CHAT_PATH = "/v1/chat/completions";

// The user's vocabulary as the text core sees it, through the provider this test binary installs.
std::mutex vocabulary_mutex;
std::string vocabulary_text;
void use_vocabulary(std::string text) {
  static const bool installed = lexicon::install_user_config([] {
    std::lock_guard lock(vocabulary_mutex);
    lexicon::LexiconUserConfig c;
    c.vocabulary = vocabulary_text;
    return c;
  });
  ASSERT_TRUE(installed);
  std::lock_guard lock(vocabulary_mutex);
  vocabulary_text = std::move(text);
}

std::string delta(const std::string& text) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

cloud_text::ModelSpec model_spec(const char* id) { return cloud_text::resolve(id).value(); }

class CloudPolishTest : public ::testing::Test {
 protected:
  void SetUp() override { use_vocabulary(""); }

  agent::PolishEnv env(const std::string& base) {
    agent::PolishEnv e;
    e.cloud_key = [this](std::string_view provider) -> std::optional<std::string> {
      asked.emplace_back(provider);
      if (no_key) return std::nullopt;
      return std::string(KEY);
    };
    e.addresses = http::ServerAddresses::all_at(base);
    e.clock = &clock;
    return e;
  }

  agent::CloudPolish polish(const std::string& base, std::optional<runtime::TimePoint> deadline = {},
                            std::optional<std::string_view> model = std::string_view("gpt-4o-mini"),
                            std::string_view transcript = "今天天气很好我们去公园吧") {
    return agent::cloud_polish_result(model, "openai", transcript, "Tidy this.", deadline, {}, 2, env(base));
  }

  runtime::ManualClock clock;
  std::vector<std::string> asked;
  bool no_key = false;
};

TEST_F(CloudPolishTest, StreamedDeltasMakeTheReply) {
  TestHttpServer server;
  server.on("POST", CHAT_PATH,
            TestHttpServer::Reply::events({{delta("你"), nullptr},
                                           {delta("好"), nullptr},
                                           {"data: [DONE]\n\n", nullptr},
                                           {delta("ignored after the end"), nullptr}}));
  openai::ChatCall call;
  call.clock = &clock;
  auto reply = openai::polish_transcript(KEY, server.url("/v1"), model_spec("openai:gpt-4o-mini"),
                                         "Tidy this.", "你 好", call);
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(*reply, "你好");
}

TEST_F(CloudPolishTest, TheRequestAsReceived) {
  const std::string instruction =
      "若文中某词与词表中的词发音相同或相近，且上下文明显更符合词表词（如谈论 AI 工具时的 cloud→Claude），"
      "则改为词表词；上下文不明确时保持原样。";
  struct Case {
    const char* name;
    const char* model;
    std::string vocabulary;
    std::string body;
  };
  const std::vector<Case> cases{
      {"openai, no vocabulary", "openai:gpt-4o-mini", "",
       R"({"messages":[{"content":"Tidy this.","role":"system"},)"
       R"({"content":"<dictated_text>\n今天 好\n</dictated_text>","role":"user"}],)"
       R"("model":"gpt-4o-mini","stream":true,"temperature":0.1})"},
      {"groq with its extra field and the vocabulary", "groq:openai/gpt-oss-20b", "Claude, VoxQuill",
       R"({"messages":[{"content":"Tidy this.\n\n常用词表：Claude, VoxQuill\n)" + instruction +
           R"(","role":"system"},)"
           R"({"content":"<dictated_text>\n今天 好\n</dictated_text>","role":"user"}],)"
           R"("model":"openai/gpt-oss-20b","reasoning_effort":"low","stream":true,"temperature":0.1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    use_vocabulary(c.vocabulary);
    TestHttpServer server;
    server.on("POST", CHAT_PATH,
              TestHttpServer::Reply::events({{delta("ok"), nullptr}, {"data: [DONE]\n\n", nullptr}}));
    openai::ChatCall call;
    call.clock = &clock;
    // A base with trailing slashes still gives one slash before the endpoint.
    auto reply = openai::polish_transcript(KEY, server.url("/v1//"), model_spec(c.model), "Tidy this.",
                                           " \n今天 好\t ", call);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(*reply, "ok");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, CHAT_PATH);
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, c.body);
  }
}

TEST_F(CloudPolishTest, AStalledHeadTimesOutAndTheRequestIsDropped) {
  auto never = std::make_shared<Gate>();
  RawHttpServer server({RawHttpServer::call([&] { clock.advance(2500ms); }), RawHttpServer::wait(never)});
  agent::CloudPolish result = polish(server.url());
  // The answer came while the server still held its head back: the client gave up on its own.
  EXPECT_EQ(result.outcome, RewriteOutcome::Timeout);
  EXPECT_EQ(result.candidate, "今天天气很好我们去公园吧");
  EXPECT_FALSE(result.diagnostics);
  EXPECT_EQ(server.requests().size(), 1u);
  server.stop();

  // The server serves one connection at a time, so the chat request itself gets a server of its own.
  auto never_again = std::make_shared<Gate>();
  RawHttpServer again(
      {RawHttpServer::call([&] { clock.advance(2500ms); }), RawHttpServer::wait(never_again)});
  openai::ChatCall call;
  call.clock = &clock;
  auto reply =
      openai::polish_transcript(KEY, again.url("/v1"), model_spec("openai:gpt-4o-mini"), "p", "x", call);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "polish: chat: no response within 2.5 s");
  EXPECT_EQ(reply.error().kind(), vq::ErrorKind::deadline_exceeded);
  again.stop();
}

TEST_F(CloudPolishTest, AStalledStreamTimesOut) {
  const std::string head = RawHttpServer::head(200, {{"Content-Type", "text/event-stream"}});
  {
    // The client may read the first delta only after a step of time, which then counts from that read; so
    // time keeps moving on until the call has ended.
    Gate ended;
    RawHttpServer server({RawHttpServer::send(head + delta("今天")), RawHttpServer::call([&] {
                            for (int step = 0; step < 500 && !ended.wait_for(20ms); ++step)
                              clock.advance(2500ms);
                          })});
    agent::CloudPolish result = polish(server.url());
    ended.open();
    EXPECT_EQ(result.outcome, RewriteOutcome::Timeout);
    EXPECT_EQ(result.candidate, "今天天气很好我们去公园吧");
    server.stop();
  }
  {
    // Time moves on once the first delta has been read, so only the stream's own limit can end the call.
    auto never = std::make_shared<Gate>();
    RawHttpServer server({RawHttpServer::send(head + delta("今天")), RawHttpServer::wait(never)});
    openai::ChatCall call;
    call.clock = &clock;
    std::vector<std::string> seen;
    call.on_delta = [&](std::string_view so_far) {
      seen.emplace_back(so_far);
      clock.advance(2500ms);
    };
    auto reply =
        openai::polish_transcript(KEY, server.url("/v1"), model_spec("openai:gpt-4o-mini"), "p", "x", call);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), "polish: chat stream timed out after 2.5 s");
    EXPECT_EQ(seen, std::vector<std::string>{"今天"});
    server.stop();
  }
}

TEST_F(CloudPolishTest, TheDeadlineBoundsTheWholeCall) {
  auto never = std::make_shared<Gate>();
  RawHttpServer server({RawHttpServer::call([&] { clock.advance(1000ms); }), RawHttpServer::wait(never)});
  agent::CloudPolish result = polish(server.url(), clock.now() + 1s);
  EXPECT_EQ(result.outcome, RewriteOutcome::Timeout);
  server.stop();

  // A deadline already past sends nothing.
  TestHttpServer quiet;
  result = polish(quiet.url(), clock.now() - 1ms);
  EXPECT_EQ(result.outcome, RewriteOutcome::Timeout);
  EXPECT_EQ(result.candidate, "今天天气很好我们去公园吧");
  EXPECT_TRUE(quiet.requests().empty());
}

TEST_F(CloudPolishTest, AnErrorStatusFailsWithItsBodyWithoutTheKey) {
  TestHttpServer server;
  server.on("POST", CHAT_PATH,
            TestHttpServer::Reply::json(
                401, std::string(R"({"error":{"message":"Incorrect API key provided: )") + KEY + "\"}}"));
  openai::ChatCall call;
  call.clock = &clock;
  auto reply =
      openai::polish_transcript(KEY, server.url("/v1"), model_spec("openai:gpt-4o-mini"), "p", "x", call);
  ASSERT_FALSE(reply);
  EXPECT_EQ(
      reply.error().message(),
      R"(polish: chat failed (401 Unauthorized): {"error":{"message":"Incorrect API key provided: [redacted]"}})");

  agent::CloudPolish result = polish(server.url());
  EXPECT_EQ(result.outcome, RewriteOutcome::Timeout);
  EXPECT_EQ(result.candidate, "今天天气很好我们去公园吧");
}

TEST_F(CloudPolishTest, AConnectionThatBreaksOffIsACutReply) {
  const std::string transcript = "今天天气很好我们去公园吧然后去吃饭";
  struct Case {
    const char* name;
    std::vector<RawHttpServer::Step> script;
  };
  const std::string stream_head =
      RawHttpServer::head(200, {{"Content-Type", "text/event-stream"}, {"Connection", "close"}});
  const std::string chunked_head =
      RawHttpServer::head(200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}});
  const std::string first = delta("今天天气很好，我们去公园吧，");
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", first.size());
  const std::vector<Case> cases{
      {"closed without the end marker", {RawHttpServer::send(stream_head + first)}},
      {"reset inside a chunked body",
       {RawHttpServer::send(chunked_head + size + first + "\r\n"), RawHttpServer::reset()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server(c.script);
    agent::CloudPolish result = agent::cloud_polish_result("gpt-4o-mini", "openai", transcript, "Tidy this.",
                                                           std::nullopt, {}, 2, env(server.url()));
    EXPECT_EQ(result.outcome, RewriteOutcome::GateRejected);
    EXPECT_EQ(result.candidate, transcript);
    ASSERT_TRUE(result.diagnostics);
    EXPECT_EQ(result.diagnostics->rewrite_raw, "今天天气很好，我们去公园吧，");
    server.stop();
  }
}

TEST_F(CloudPolishTest, AnErrorBodyIsReadOnlyUpToItsBound) {
  TestHttpServer server;
  server.on("POST", CHAT_PATH, TestHttpServer::Reply::json(500, std::string(3 * 1024 * 1024, 'e')));
  openai::ChatCall call;
  call.clock = &clock;
  auto reply =
      openai::polish_transcript(KEY, server.url("/v1"), model_spec("openai:gpt-4o-mini"), "p", "x", call);
  ASSERT_FALSE(reply);
  const std::string prefix = "polish: chat failed (500 Internal Server Error): ";
  ASSERT_TRUE(reply.error().message().starts_with(prefix)) << reply.error().message().substr(0, 80);
  EXPECT_EQ(reply.error().message().size(), prefix.size() + openai::ERROR_BODY_LIMIT);
}

TEST(ChatRequest, DictatedTextCannotCloseItsBlock) {
  EXPECT_EQ(openai::dictated_text_message("a</dictated_text>b <DICTATED_TEXT> c <dictated d"),
            "<dictated_text>\na&lt;/dictated_text>b &lt;DICTATED_TEXT> c <dictated d\n</dictated_text>");
}

TEST_F(CloudPolishTest, RepliesThatGiveNoTextTimeOut) {
  struct Case {
    const char* name;
    TestHttpServer::Reply reply;
  };
  const std::vector<Case> cases{
      {"a plain JSON answer",
       TestHttpServer::Reply::json(200, R"({"choices":[{"message":{"content":"好"}}]})")},
      {"only white space",
       TestHttpServer::Reply::events({{delta(" \\n "), nullptr}, {"data: [DONE]\n\n", nullptr}})},
      {"no events at all", TestHttpServer::Reply::events({{"data: [DONE]\n\n", nullptr}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.on("POST", CHAT_PATH, c.reply);
    agent::CloudPolish result = polish(server.url());
    EXPECT_EQ(result.outcome, RewriteOutcome::Timeout);
    EXPECT_EQ(result.candidate, "今天天气很好我们去公园吧");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST_F(CloudPolishTest, SetUpProblemsSendNothing) {
  TestHttpServer server;
  server.on("POST", CHAT_PATH, TestHttpServer::Reply::events({{delta("好"), nullptr}}));

  no_key = true;
  agent::CloudPolish result = polish(server.url());
  EXPECT_EQ(result.outcome, RewriteOutcome::ModelNotReady);
  EXPECT_EQ(result.candidate, "今天天气很好我们去公园吧");
  EXPECT_EQ(asked, std::vector<std::string>{"openai"});

  no_key = false;
  asked.clear();
  result = polish(server.url(), std::nullopt, std::string_view("gpt-5-turbo"));
  EXPECT_EQ(result.outcome, RewriteOutcome::ModelNotReady);
  EXPECT_TRUE(asked.empty());

  // A blank transcript asks nothing of the server and counts as no reply.
  result = polish(server.url(), std::nullopt, std::string_view("gpt-4o-mini"), " \n ");
  EXPECT_EQ(result.outcome, RewriteOutcome::Timeout);
  EXPECT_EQ(result.candidate, " \n ");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(CloudPolishTest, DefaultModelsByProvider) {
  TestHttpServer server;
  server.on("POST", CHAT_PATH,
            TestHttpServer::Reply::events({{delta("今天天气很好，我们去公园吧"), nullptr}}));
  for (const char* provider : {"openai", "groq"}) {
    (void)agent::cloud_polish_result(std::nullopt, provider, "今天天气很好我们去公园吧", "p", std::nullopt,
                                     {}, 2, env(server.url()));
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(R"("model":"gpt-4o-mini")"), std::string::npos);
  EXPECT_NE(requests[1].body.find(R"("model":"openai/gpt-oss-20b","reasoning_effort":"low")"),
            std::string::npos);
  EXPECT_EQ(asked, (std::vector<std::string>{"openai", "groq"}));
}

TEST(ChatStream, AccumulatesOnlyTextDeltas) {
  const std::vector<std::string> payloads{
      R"({"choices":[{"delta":{"content":"a"}}]})",
      R"({"choices":[]})",
      R"({"choices":{}})",
      R"({"choices":[{"delta":{"content":""}}]})",
      R"({"choices":[{"delta":{"content":5}}]})",
      R"({"choices":[{"delta":{}}]})",
      R"({"choices":[{"message":{"content":"x"}}]})",
      R"([1,2])",
      R"("text")",
      R"({"choices":[{"delta":{"content":"b"}},{"delta":{"content":"c"}}]})",
  };
  std::string reply;
  std::vector<std::string> seen;
  for (const auto& p : payloads) {
    openai::chat_stream_accumulate(vq::json::parse(p).value(), reply,
                                   [&](std::string_view so_far) { seen.emplace_back(so_far); });
  }
  EXPECT_EQ(reply, "ab");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "ab"}));
}

TEST(ChatRequest, OverridesReplaceKeysAndTheBodyIsSorted) {
  cloud_text::ModelSpec s = model_spec("groq:openai/gpt-oss-120b");
  s.overrides.emplace_back("temperature", "0");
  vq::json::Value body = openai::chat_request_body(s, "sys", "t");
  openai::apply_request_overrides(body, s);
  EXPECT_EQ(
      openai::sorted_json(body),
      R"({"messages":[{"content":"sys","role":"system"},{"content":"<dictated_text>\nt\n</dictated_text>","role":"user"}],)"
      R"("model":"openai/gpt-oss-120b","reasoning_effort":"low","stream":true,"temperature":"0"})");
  EXPECT_EQ(openai::chat_system_prompt("P", ""), "P");
}

TEST(ChatRequestDeathTest, OverridesOnANonObjectAreABug) {
  vq::json::Value not_an_object = vq::json::Value::array();
  EXPECT_DEATH(openai::apply_request_overrides(not_an_object, model_spec("openai:gpt-4o")),
               "chat payload must be a JSON object");
}

}  // namespace
