// Translation requests against a local server that plays the cloud chat API on 127.0.0.1: the streamed
// reply, its failures, the limits on the manual clock, the request body, the skip of speech already in the
// target language and the gate before the callback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http/server_addresses.hpp"
#include "base/runtime/clock.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "translation/translate/passes.hpp"
#include "translation/translate/requests.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/json.hpp"

namespace translate {
namespace {

using namespace std::chrono_literals;
using testing_support::Gate;
using testing_support::RawHttpServer;
using testing_support::TestHttpServer;
using Chunk = TestHttpServer::Chunk;

constexpr const char* KEY = "sk-test-41d2";
constexpr const char* OPENAI_PATH = "/v1/chat/completions";

std::string delta(const std::string& text) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}
const std::string DONE = "data: [DONE]\n\n";

std::string golden(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  EXPECT_NE(dir, nullptr);
  return testing_support::read_file(std::filesystem::path(dir ? dir : ".") / "translate" / name);
}

class TranslateRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_proxy_env();
    settings::reset_user_settings_for_tests();
    use_model("openai:gpt-4o-mini");
  }
  void TearDown() override { settings::reset_user_settings_for_tests(); }

  void use_model(const std::string& id, bool skip_same_language = false) {
    settings::with_settings_mut([&](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.custom_llm = id;
      s.translate.skip_same_language = skip_same_language;
    });
  }

  RequestEnv env() {
    RequestEnv e;
    e.cloud_key = [this](std::string_view provider) -> std::optional<std::string> {
      asked.emplace_back(provider);
      return std::string(KEY);
    };
    e.clock = &clock;
    return e;
  }

  // Translates with a callback that records what it is given.
  vq::Result<Translation> translate(std::string_view text, std::string_view pair = "zh-en") {
    return translate_text_streaming(
        text, pair, [this](std::string_view t) { partials.emplace_back(t); }, env());
  }

  runtime::ManualClock clock;
  std::vector<std::string> asked;
  std::vector<std::string> partials;
};

TEST_F(TranslateRequestsTest, StreamedRepliesAndTheirFailures) {
  struct Case {
    const char* name;
    TestHttpServer::Reply reply;
    const char* text;
    const char* translation;  // or
    const char* error;
  };
  const std::vector<Case> cases = {
      {"deltas joined",
       TestHttpServer::Reply::events({{delta("你"), nullptr}, {delta("好"), nullptr}, {DONE, nullptr}}),
       "Hello", "你好", nullptr},
      {"only the end marker", TestHttpServer::Reply::events({{DONE, nullptr}}), "Hello", nullptr,
       "empty translation"},
      {"a delta without content adds nothing",
       TestHttpServer::Reply::events(
           {{"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\n", nullptr},
            {delta("你"), nullptr},
            {delta("好"), nullptr},
            {DONE, nullptr}}),
       "Hello", "你好", nullptr},
      {"a last line without a line feed is not read",
       TestHttpServer::Reply::events(
           {{delta("你"), nullptr}, {"data: {\"choices\":[{\"delta\":{\"content\":\"好\"}}]}", nullptr}}),
       "Hello", "你", nullptr},
      {"401 with the key quoted in the body",
       TestHttpServer::Reply::json(401, std::string("{\"error\":\"bad key ") + KEY + "\"}"), "Hello", nullptr,
       "cloud translation request failed"},
      {"500", TestHttpServer::Reply::text(500, "oops"), "Hello", nullptr, "cloud translation request failed"},
      {"the input said back", TestHttpServer::Reply::events({{delta("Hello!"), nullptr}, {DONE, nullptr}}),
       "Hello", nullptr, "translation returned source language unchanged"},
      {"the input's script", TestHttpServer::Reply::events({{delta("Hi there"), nullptr}, {DONE, nullptr}}),
       "Hello", nullptr, "translation output is in wrong language (same script as input)"},
      {"a reply past 64 KiB",
       TestHttpServer::Reply::events({{delta(std::string(70000, 'x')), nullptr}, {DONE, nullptr}}), "Hello",
       nullptr, "cloud translation request failed"},
      {"refused by the gate",
       TestHttpServer::Reply::events({{delta("哈哈哈哈哈哈哈哈哈哈哈哈"), nullptr}, {DONE, nullptr}}),
       "Hello", nullptr, "gpt-4o-mini produced a degenerate repetition loop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    partials.clear();
    TestHttpServer server;
    server.on("POST", OPENAI_PATH, c.reply);
    http::ScopedServerAddresses addresses(http::ServerAddresses::all_at(server.url()));
    auto r = translate(c.text);
    ASSERT_EQ(server.requests().size(), 1u);
    if (c.translation) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, (Translation{c.translation, "gpt-4o-mini"}));
      EXPECT_EQ(partials, std::vector<std::string>{c.translation});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
      EXPECT_TRUE(partials.empty()) << "a rejected translation never reaches the callback";
    }
  }
}

TEST_F(TranslateRequestsTest, HeadAndStreamLimitsOnTheManualClock) {
  struct Case {
    const char* name;
    bool in_stream;  // the stall comes after the first delta, else before the head
    std::chrono::milliseconds stall;
    bool fails;
  } cases[] = {
      {"head just in time", false, 4999ms, false},
      {"head too late", false, 5000ms, true},
      {"stream just in time", true, 29999ms, false},
      {"stream stalled", true, 30000ms, true},
  };
  const std::string head =
      RawHttpServer::head(200, {{"Content-Type", "text/event-stream"}, {"Connection", "close"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto never = std::make_shared<Gate>();
    auto rest = std::make_shared<Gate>();
    std::vector<RawHttpServer::Step> script;
    if (!c.in_stream) {
      script.push_back(RawHttpServer::call([&] { clock.advance(c.stall); }));
      if (c.fails) script.push_back(RawHttpServer::wait(never));
      script.push_back(RawHttpServer::send(head + delta("你") + delta("好") + DONE));
    } else {
      script.push_back(RawHttpServer::send(head + delta("你")));
      // The rest waits until the client has read the first delta and the clock has moved.
      script.push_back(RawHttpServer::wait(c.fails ? never : rest));
      script.push_back(RawHttpServer::send(delta("好") + DONE));
    }
    RawHttpServer server(std::move(script));
    http::ScopedServerAddresses addresses(http::ServerAddresses::all_at(server.url()));
    bool stalled = false;
    auto on_delta = [&](std::string_view) {
      if (!c.in_stream || stalled) return;
      stalled = true;
      clock.advance(c.stall);
      rest->open();
    };
    auto r = translate_via_cloud("Hello", "Chinese (Simplified)", "English",
                                 cloud_text::resolve("openai:gpt-4o-mini").value(), on_delta, env());
    if (c.fails) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "cloud translation request failed");
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, "你好");
    }
    never->open();
    server.stop();
  }
}

TEST_F(TranslateRequestsTest, BodyWithSortedKeysAndBearer) {
  use_model("groq:openai/gpt-oss-20b");
  TestHttpServer server;
  server.on("POST", "/openai/v1/chat/completions",
            TestHttpServer::Reply::events({{delta("The meeting is at three."), nullptr}, {DONE, nullptr}}));
  http::ScopedServerAddresses addresses(http::ServerAddresses::all_at(server.url()));
  auto r = translate("今天下午三点开会");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Translation{"The meeting is at three.", "openai/gpt-oss-20b"}));
  EXPECT_EQ(asked, std::vector<std::string>{"groq"});

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests.front();
  EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);
  const std::string system = vq::json::to_compact(vq::json::Value(golden("zh_en_system_prompt.txt")));
  const std::string user = vq::json::to_compact(
      vq::json::Value("Translate to English the utterance encoded as a JSON string:\n\"今天下午三点开会\""));
  EXPECT_EQ(request.body,
            "{\"max_tokens\":1000,\"messages\":[{\"content\":" + system +
                ",\"role\":\"system\"},{\"content\":" + user +
                ",\"role\":\"user\"}],\"model\":\"openai/gpt-oss-20b\",\"reasoning_effort\":\"low\","
                "\"stream\":true,\"temperature\":0.3}");
}

TEST_F(TranslateRequestsTest, NothingIsSentWhenThereIsNothingToAsk) {
  struct Case {
    const char* name;
    const char* model;
    bool skip_same_language;
    const char* text;
    const char* pair;
    std::optional<std::string> error;  // nothing: skipped, two empty texts
    std::vector<std::string> keys_asked;
  } cases[] = {
      {"English speech, skip on", "openai:gpt-4o-mini", true, "See you tomorrow", "zh-en", std::nullopt, {}},
      {"text model off", "off", false, "你好", "zh-en", "text model is disabled", {}},
      {"unknown cloud model", "openai:gpt-9", false, "你好", "zh-en", "text model is disabled", {}},
      {"empty id", "", false, "你好", "zh-en", "text model is disabled", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asked.clear();
    partials.clear();
    use_model(c.model, c.skip_same_language);
    TestHttpServer server;
    http::ScopedServerAddresses addresses(http::ServerAddresses::all_at(server.url()));
    auto r = translate(c.text, c.pair);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), *c.error);
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, Translation{});
    }
    EXPECT_EQ(asked, c.keys_asked);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(partials.empty());
  }
}

// The re-decoding passes of the process translate through these requests, in both forms.
TEST_F(TranslateRequestsTest, ThePassesOfTheProcessTranslateThroughTheseRequests) {
  const TranslationSeam seam = PassEnv::process().translation;
  use_model("off");
  auto plain = seam.translate_text("你好", "zh-en");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message(), "text model is disabled");
  auto streamed = seam.translate_text_streaming("你好", "zh-en", [](std::string_view) {});
  ASSERT_FALSE(streamed);
  EXPECT_EQ(streamed.error().message(), "text model is disabled");
  // Speech already in the target language is skipped without a request: two empty texts.
  use_model("openai:gpt-4o-mini", /*skip_same_language=*/true);
  auto skipped = seam.translate_text("See you tomorrow", "zh-en");
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(*skipped, Translated{});
}

TEST_F(TranslateRequestsTest, SkipNeedsAPairThatParses) {
  struct Case {
    const char* text;
    const char* pair;
    bool sent;
  } cases[] = {
      {"See you tomorrow", "zh-en", false},  // already in the pair's second language
      {"明天见", "zh-en", true},
      {"See you tomorrow", "zhen", true},  // no pair, nothing skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.pair);
    use_model("openai:gpt-4o-mini", true);
    TestHttpServer server;
    server.on("POST", OPENAI_PATH,
              TestHttpServer::Reply::events({{delta("明天见"), nullptr}, {DONE, nullptr}}));
    http::ScopedServerAddresses addresses(http::ServerAddresses::all_at(server.url()));
    (void)translate(c.text, c.pair);
    EXPECT_EQ(server.requests().size(), c.sent ? 1u : 0u);
  }
}

TEST_F(TranslateRequestsTest, NoKeyNoRequest) {
  TestHttpServer server;
  http::ScopedServerAddresses addresses(http::ServerAddresses::all_at(server.url()));
  RequestEnv e = env();
  e.cloud_key = [](std::string_view) { return std::optional<std::string>(); };
  auto r = translate_text("你好", "zh-en", e);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "selected cloud API key not set");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace translate
