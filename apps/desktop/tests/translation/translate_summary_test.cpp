// The end-of-session summary against a local server playing the cloud chat API: the 1.5 s wait on the
// manual clock, the request, the reply read into the session file, the fallback, the events, and sessions
// deleted while the summary runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "base/runtime/clock.hpp"
#include "mpris_player.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/store_testing.hpp"
#include "translation/translate/summary.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/json.hpp"

namespace translate {
namespace {

using namespace std::chrono_literals;
using testing_support::TestHttpServer;
using vq::json::Value;

constexpr const char* KEY = "sk-test-5e0c";
constexpr const char* PATH = "/v1/chat/completions";
constexpr const char* ID = "1700000000000";

std::string golden(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  EXPECT_NE(dir, nullptr);
  return testing_support::read_file(std::filesystem::path(dir ? dir : ".") / "translate" / name);
}

// A chat completion whose message content is `content`.
TestHttpServer::Reply completion(const std::string& content) {
  Value body = {{"choices", Value::array({{{"message", {{"role", "assistant"}, {"content", content}}}}})}};
  return TestHttpServer::Reply::json(200, vq::json::to_compact(body));
}

TranslateSession stopped_session(const std::string& pair = "zh-en") {
  TranslateSession s;
  s.id = ID;
  s.started_at = 1700000000000;
  s.ended_at = 1700000060000;
  s.language_pair = pair;
  s.model = "gpt-4o-mini";
  s.stt_engine = "Qwen3-ASR";
  s.segments = {{1, " 我们讨论了发布计划 ", "We discussed the release plan", 1700000001000, ""},
                {2, "周五上线", "Launch on Friday", 1700000002000, ""}};
  return s;
}

class TranslateSummaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_proxy_env();
    settings::reset_user_settings_for_tests();
    use_model("openai:gpt-4o-mini");
  }
  void TearDown() override { settings::reset_user_settings_for_tests(); }

  void use_model(const std::string& id) {
    settings::with_settings_mut([&](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.custom_llm = id;
    });
  }

  SummaryEnv env() {
    SummaryEnv e;
    e.request.cloud_key = [](std::string_view) { return std::optional<std::string>(KEY); };
    e.request.clock = &clock;
    return e;
  }

  // Saves the session, runs the summary task on a thread of its own and steps it through its 1.5 s wait;
  // `during_wait` runs while the task waits.
  void summarize(const TranslateSession& session, const SummaryEnv& e,
                 const std::function<void()>& during_wait = {}) {
    ASSERT_TRUE(save_session_to_disk(app.handle(), session));
    std::thread task([&] { summarize_session(app.handle(), session, e); });
    ASSERT_TRUE(clock.wait_parked(1));
    clock.advance(1499ms);
    EXPECT_TRUE(clock.wait_parked(1)) << "still waiting after 1.499 s";
    if (during_wait) during_wait();
    clock.advance(1ms);
    task.join();
  }

  std::optional<TranslateSession> on_disk() { return load_session_from_disk(app.handle(), ID); }

  runtime::ManualClock clock;
  std::shared_ptr<testing_support::RecordingEmitter> events =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app{events};
};

TEST_F(TranslateSummaryTest, ModelRepliesAndTheFallback) {
  const TranslateSession session = stopped_session();
  const auto fallback = heuristic_summary(session).value();
  struct Case {
    const char* name;
    std::optional<TestHttpServer::Reply> reply;  // nothing: the model is off
    const char* model;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::vector<std::string> tags;
  };
  const std::vector<Case> cases = {
      {"prose around the JSON",
       completion("Here you go: {\"title\": \"Release plan\", \"summary\": \"\", \"tags\": [\"#plan\", \" "
                  "\", \"x\", "
                  "\"y\", \"z\"]} done"),
       "openai:gpt-4o-mini",
       "Release plan",
       std::nullopt,
       {"plan", "x", "y", "z"}},
      {"title and summary",
       completion("{\"title\": \" Launch \", \"summary\": \" They agreed on Friday. \"}"),
       "openai:gpt-4o-mini",
       "Launch",
       "They agreed on Friday.",
       {}},
      {"a title 200,038 characters long and a tag as long",
       completion("{\"title\": \"" + std::string(200'038, 't') + "\", \"summary\": \"S\", \"tags\": [\"" +
                  std::string(200'000, 'g') + "\"]}"),
       "openai:gpt-4o-mini",
       std::string(MAX_SUMMARY_TITLE_CHARS, 't'),
       "S",
       {std::string(MAX_SUMMARY_TAG_CHARS, 'g')}},
      {"line breaks, controls and direction overrides in every text",
       completion("{\"title\": \"Plan\\n\\u202e \\u0000A\\u2028B\", \"summary\": \"one\\r\\ntwo\\u2029\", "
                  "\"tags\": [\"a\\u202eb\", \"\\u0007\", \"c\\td\"]}"),
       "openai:gpt-4o-mini",
       "Plan A B",
       "one two",
       {"ab", "c d"}},
      {"a title of direction controls alone",
       completion("{\"title\": \"\\u202e\\u200f\\u2066\", \"summary\": \"S\", \"tags\": [\"a\"]}"),
       "openai:gpt-4o-mini",
       fallback.title,
       fallback.summary,
       {}},
      {"no JSON",
       completion("Title: Release plan"),
       "openai:gpt-4o-mini",
       fallback.title,
       fallback.summary,
       {}},
      {"an empty title",
       completion("{\"title\": \"\", \"summary\": \"S\", \"tags\": [\"a\"]}"),
       "openai:gpt-4o-mini",
       fallback.title,
       fallback.summary,
       {}},
      {"429",
       TestHttpServer::Reply::json(429, "{\"error\":\"slow down\"}"),
       "openai:gpt-4o-mini",
       fallback.title,
       fallback.summary,
       {}},
      {"the text model off", std::nullopt, "off", fallback.title, fallback.summary, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events->clear();
    use_model(c.model);
    TestHttpServer server;
    if (c.reply) server.on("POST", PATH, *c.reply);
    http::ScopedServerAddresses addresses(http::ServerAddresses::all_at(server.url()));
    summarize(session, env());
    EXPECT_EQ(server.requests().size(), c.reply ? 1u : 0u);

    auto stored = on_disk();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->title, c.title);
    EXPECT_EQ(stored->summary, c.summary);
    EXPECT_EQ(stored->tags, c.tags);
    EXPECT_EQ(stored->segments, session.segments) << "the rows come from the file";

    EXPECT_EQ(events->names(), (std::vector<std::string>{std::string(TRANSLATE_SESSION_SAVED_EVENT),
                                                         std::string(TRANSLATE_SUMMARY_EVENT)}));
    const auto payloads = events->payloads(TRANSLATE_SUMMARY_EVENT);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(vq::json::to_compact(payloads[0]),
              vq::json::to_compact(Value{{"id", ID},
                                         {"summary", c.summary ? Value(*c.summary) : Value(nullptr)},
                                         {"title", c.title ? Value(*c.title) : Value(nullptr)}}));
    EXPECT_TRUE(events->payloads(TRANSLATE_SESSION_SAVED_EVENT).front().is_null());
  }
}

TEST_F(TranslateSummaryTest, RequestBodyAndLanguage) {
  struct Case {
    const char* pair;
    std::string instruction;
  } cases[] = {
      {"zh-en", golden("summary_instruction_english.txt")},
      {"ja-ko", summary_instruction("Korean")},
      {"zhen", summary_instruction("Chinese (Simplified)")},
  };
  EXPECT_NE(cases[2].instruction.find("tags in Chinese (Simplified) \u2014 this is a hard\n"),
            std::string::npos);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pair);
    TestHttpServer server;
    server.on("POST", PATH, completion("{\"title\": \"T\"}"));
    http::ScopedServerAddresses addresses(http::ServerAddresses::all_at(server.url()));
    summarize(stopped_session(c.pair), env());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(requests[0].body,
              "{\"max_tokens\":360,\"messages\":[{\"content\":" + vq::json::to_compact(Value(c.instruction)) +
                  ",\"role\":\"system\"},{\"content\":\"我们讨论了发布计划\\n周五上线\",\"role\":"
                  "\"user\"}],\"model\":\"gpt-4o-mini\",\"temperature\":0.3}");
  }
}

TEST_F(TranslateSummaryTest, ARequestThatRunsOutOfTimeSaysItTimedOut) {
  // The reply's head and the first piece of its body arrive; the rest never comes.
  auto rest = std::make_shared<testing_support::Gate>();
  TestHttpServer server;
  TestHttpServer::Reply reply;
  reply.content_type = "application/json";
  reply.chunks = {{"{\"choices\":", nullptr}, {"[]}", rest}};
  server.on("POST", PATH, reply);
  const auto model = cloud_text::resolve("openai:gpt-4o-mini");
  ASSERT_TRUE(model);
  std::optional<vq::Result<SummaryReply>> result;
  std::thread task([&] {
    result = summarize_via_openai_compatible("我们讨论了发布计划", "English", KEY, server.url() + "/v1",
                                             *model, env().request);
  });
  EXPECT_TRUE(testing_support::eventually([&] { return server.requests().size() == 1; }));
  clock.advance(http::DEFAULT_TOTAL_LIMIT);
  task.join();
  rest->open();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind(), vq::ErrorKind::deadline_exceeded);
  EXPECT_EQ(result->error().message().rfind("summarize timed out (", 0), 0u) << result->error().message();
  EXPECT_EQ(result->error().message().find("parse"), std::string::npos) << result->error().message();
}

TEST_F(TranslateSummaryTest, ADeletedSessionStaysDeleted) {
  struct Case {
    const char* name;
    bool during_wait;  // else between the reload and the write
  } cases[] = {{"deleted during the wait", true}, {"deleted between reload and write", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events->clear();
    TestHttpServer server;
    server.on("POST", PATH, completion("{\"title\": \"Release plan\", \"summary\": \"S\"}"));
    http::ScopedServerAddresses addresses(http::ServerAddresses::all_at(server.url()));
    SummaryEnv e = env();
    std::thread deletion;
    if (!c.during_wait) {
      // The user deletes the session while the task holds the file it has just read.
      e.between_reload_and_write = [&] {
        deletion = std::thread([&] { EXPECT_TRUE(remove_session_file(app.handle(), ID)); });
        EXPECT_TRUE(testing_support::eventually([] { return removals_waiting_for_tests(ID) > 0; }));
      };
    }
    summarize(stopped_session(), e, [&] {
      if (c.during_wait) {
        EXPECT_TRUE(remove_session_file(app.handle(), ID));
      }
    });
    if (deletion.joinable()) deletion.join();
    EXPECT_FALSE(
        std::filesystem::exists(app.data_dir() / "translate_sessions" / (std::string(ID) + ".json")));
    EXPECT_TRUE(events->names().empty());
  }
}

TEST_F(TranslateSummaryTest, NothingToSayNothingWritten) {
  use_model("off");
  TranslateSession empty = stopped_session();
  for (auto& seg : empty.segments) {
    seg.source = " ";
    seg.translated = "";
  }
  summarize(empty, env());
  auto stored = on_disk();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->title, std::nullopt);
  EXPECT_TRUE(events->names().empty());
}

}  // namespace
}  // namespace translate
