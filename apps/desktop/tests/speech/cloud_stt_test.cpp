// The cloud transcription client against a local server on 127.0.0.1 playing the OpenAI and Groq
// endpoints: the upload form, whole and streamed replies, rejected and unusable replies, transport faults.
#include "speech/cloud_stt/client.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "base/audio_format/wav.hpp"
#include "base/http/server_addresses.hpp"
#include "flac_decoder.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "voxquill/unicode.hpp"

namespace {

using namespace std::chrono_literals;
using cloud_stt::CloudSttModel;
using testing_support::Gate;
using testing_support::RawHttpServer;
using testing_support::RecordedRequest;
using testing_support::TestHttpServer;
using H = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view KEY = "sk-test-0123456789abcdef";
constexpr std::string_view OPENAI_PATH = "/v1/audio/transcriptions";
constexpr std::string_view GROQ_PATH = "/openai/v1/audio/transcriptions";

const CloudSttModel OPENAI{"gpt-4o-mini-transcribe", CloudProvider::OpenAi, false};
const CloudSttModel GROQ{"whisper-large-v3-turbo", CloudProvider::Groq, true};

std::vector<int16_t> tone(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
  return s;
}

std::vector<std::string> part_names(const RecordedRequest& r) {
  std::vector<std::string> out;
  for (const auto& p : r.parts) out.push_back(p.name);
  return out;
}

const testing_support::RecordedPart* part(const RecordedRequest& r, std::string_view name) {
  for (const auto& p : r.parts)
    if (p.name == name) return &p;
  return nullptr;
}

std::string hex(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

std::string delta(std::string_view text) {
  return "data: {\"type\":\"transcript.text.delta\",\"delta\":\"" + std::string(text) + "\"}\n\n";
}

class CloudSttTest : public ::testing::Test {
 protected:
  void SetUp() override { testing_support::clear_proxy_env(); }
  // Points both providers at `base` for the test.
  void serve_at(const std::string& base) { addresses_.emplace(http::ServerAddresses::all_at(base)); }

  std::optional<http::ScopedServerAddresses> addresses_;
};

TEST_F(CloudSttTest, FormPartsInOrderWithBearerPromptAndLanguageRules) {
  TestHttpServer server;
  server.on("POST", std::string(OPENAI_PATH), TestHttpServer::Reply::json(200, R"({"text":"ok"})"));
  server.on("POST", std::string(GROQ_PATH), TestHttpServer::Reply::json(200, R"({"text":"ok"})"));
  serve_at(server.url());
  struct Case {
    std::string name;
    CloudSttModel model;
    std::optional<std::string> prompt;
    std::optional<std::string> language;
    bool stream;
    std::vector<std::string> parts;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"everything",
       OPENAI,
       "  hot words",
       "zh",
       true,
       {"model", "file", "stream", "prompt", "language"},
       std::string(OPENAI_PATH)},
      {"blank prompt, no language",
       OPENAI,
       "   ",
       std::nullopt,
       false,
       {"model", "file"},
       std::string(OPENAI_PATH)},
      {"language only",
       OPENAI,
       std::nullopt,
       "en",
       false,
       {"model", "file", "language"},
       std::string(OPENAI_PATH)},
      {"groq never streams",
       GROQ,
       "p",
       std::nullopt,
       true,
       {"model", "file", "prompt"},
       std::string(GROQ_PATH)},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = cloud_stt::send_transcription(KEY, c.model, tone(100), c.prompt, c.language, c.stream);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->text().value_or(""), R"({"text":"ok"})");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), ++seen);
    const RecordedRequest& r = requests.back();
    EXPECT_EQ(r.target, c.path);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(KEY));
    EXPECT_EQ(part_names(r), c.parts);
    EXPECT_EQ(part(r, "model")->content, c.model.id);
    if (c.prompt && part(r, "prompt")) {
      EXPECT_EQ(part(r, "prompt")->content, *c.prompt);  // untrimmed
    }
    if (c.language) {
      EXPECT_EQ(part(r, "language")->content, *c.language);
    }
    if (part(r, "stream")) {
      EXPECT_EQ(part(r, "stream")->content, "true");
    }
  }
}

TEST_F(CloudSttTest, ShortClipsGoAsWavLongOnesAsFlacAndAFailingEncoderFallsBack) {
  TestHttpServer server;
  server.on("POST", std::string(OPENAI_PATH), TestHttpServer::Reply::json(200, R"({"text":"ok"})"));
  serve_at(server.url());

  const auto short_clip = tone(159999);
  ASSERT_TRUE(cloud_stt::transcribe_with_prompt(KEY, OPENAI, short_clip, std::nullopt, std::nullopt));
  const auto* wav_part = part(server.requests().back(), "file");
  ASSERT_NE(wav_part, nullptr);
  EXPECT_EQ(wav_part->file_name, "audio.wav");
  EXPECT_EQ(wav_part->content_type, "audio/wav");
  const std::vector<uint8_t> wav_bytes(wav_part->content.begin(), wav_part->content.end());
  auto wav = audio_format::decode_wav(wav_bytes);
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->sample_rate, 16000u);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->samples, short_clip);

  const auto long_clip = tone(160000);
  ASSERT_TRUE(cloud_stt::transcribe_with_prompt(KEY, OPENAI, long_clip, std::nullopt, std::nullopt));
  const auto* flac_part = part(server.requests().back(), "file");
  ASSERT_NE(flac_part, nullptr);
  EXPECT_EQ(flac_part->file_name, "audio.flac");
  EXPECT_EQ(flac_part->content_type, "audio/flac");
  auto decoded = testing_support::decode_flac(
      std::vector<uint8_t>(flac_part->content.begin(), flac_part->content.end()));
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.info.sample_rate, 16000u);
  EXPECT_EQ(decoded.info.channels, 1u);
  EXPECT_EQ(decoded.info.bits_per_sample, 16u);
  EXPECT_EQ(decoded.info.min_blocksize, 4096u);
  EXPECT_EQ(decoded.info.max_blocksize, 4096u);
  EXPECT_EQ(decoded.samples, long_clip);

  cloud_stt::RequestOptions failing;
  failing.flac_encoder = [](std::span<const int16_t>) -> vq::Result<std::vector<uint8_t>> {
    return vq::fail("flac encode: encoder state 4");
  };
  testing::internal::CaptureStderr();
  auto fell_back =
      cloud_stt::transcribe_with_prompt(KEY, OPENAI, long_clip, std::nullopt, std::nullopt, failing);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(fell_back) << fell_back.error().message();
  EXPECT_EQ(err, "flac encode failed, falling back to wav: flac encode: encoder state 4\n");
  EXPECT_EQ(part(server.requests().back(), "file")->file_name, "audio.wav");
}

TEST_F(CloudSttTest, WholeRepliesAreCheckedForTheirShape) {
  struct Case {
    std::string body;
    std::optional<std::string> text;  // nothing: "unexpected transcription reply"
  };
  const std::vector<Case> cases = {
      {R"({"text":"  word  "})", "word"},
      {R"({"text":""})", ""},
      {R"({"text":"hi","usage":{"seconds":2}})", "hi"},
      {"{}", std::nullopt},
      {"<html><body>proxy login</body></html>", std::nullopt},
      {R"({"text":5})", std::nullopt},
      {R"(["text"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TestHttpServer server;
    server.on("POST", std::string(OPENAI_PATH), TestHttpServer::Reply::json(200, c.body));
    serve_at(server.url());
    auto r = cloud_stt::transcribe_with_prompt(KEY, OPENAI, tone(10), std::nullopt, std::nullopt);
    if (c.text) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "unexpected transcription reply");
    }
  }
}

TEST_F(CloudSttTest, StreamedDeltasReachTheHandlerAndThePartialEvents) {
  TestHttpServer server;
  server.on("POST", std::string(OPENAI_PATH),
            TestHttpServer::Reply::events({{delta("Hel"), nullptr},
                                           {delta("lo "), nullptr},
                                           {"data: [DONE]\n\n", nullptr},
                                           {delta("after the end"), nullptr}}));
  serve_at(server.url());
  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app(emitter);
  std::vector<std::string> pieces;
  runtime::ManualClock clock;
  cloud_stt::PartialEmitter partial(app.handle(), clock);
  auto r = cloud_stt::transcribe_streaming(KEY, OPENAI, tone(10), std::nullopt, std::nullopt,
                                           [&](std::string_view d) {
                                             pieces.emplace_back(d);
                                             partial.add(d);
                                           });
  ASSERT_TRUE(r) << r.error().message();
  partial.finish();  // the second piece came within 50 ms of the first: it goes out here
  EXPECT_EQ(*r, "Hello");
  EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo "}));
  EXPECT_EQ(emitter->payloads("voxquill://transcript-partial"),
            (std::vector<vq::json::Value>{"Hel", "Hello "}));
}

TEST_F(CloudSttTest, ADeltaArrivesWhileTheServerHoldsTheRest) {
  auto rest = std::make_shared<Gate>();
  TestHttpServer server;
  server.on("POST", std::string(OPENAI_PATH),
            TestHttpServer::Reply::events(
                {{delta("first"), nullptr}, {delta(" second") + "data: [DONE]\n\n", rest}}));
  serve_at(server.url());
  std::vector<std::string> pieces;
  auto r = cloud_stt::transcribe_streaming(KEY, OPENAI, tone(10), std::nullopt, std::nullopt,
                                           [&](std::string_view d) {
                                             pieces.emplace_back(d);
                                             rest->open();  // the rest is sent only after the first arrived
                                           });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "first second");
  EXPECT_EQ(pieces, (std::vector<std::string>{"first", " second"}));
}

TEST_F(CloudSttTest, StreamShapes) {
  struct Case {
    std::string name;
    std::string body;
    std::optional<std::string> text;  // nothing: fails with `error`
    std::string error;
    std::vector<std::string> pieces;
  };
  const std::vector<Case> cases = {
      {"no data line at all", "<html>oops</html>\n", std::nullopt, "unexpected transcription reply", {}},
      {"events without deltas",
       "data: {\"type\":\"transcript.text.done\",\"text\":\"x\"}\n\ndata: [DONE]\n\n",
       "",
       "",
       {}},
      {"only the end marker", "data: [DONE]\n\n", "", "", {}},
      {"empty delta still counts", delta("a") + delta("") + "data: [DONE]\n\n", "a", "", {"a", ""}},
      {"no blank after the colon is a data line too, event lines are not",
       "event: transcript.text.delta\ndata:{\"type\":\"transcript.text.delta\",\"delta\":\"x\"}\n" +
           delta("y") + "data: [DONE]\n\n",
       "xy",
       "",
       {"x", "y"}},
      {"last line without a line feed is no end marker",
       delta("a") + "data: {\"type\":\"transcript.text.delta\",\"delta\":\"b\"}",
       std::nullopt,
       "The transcription reply was cut off",
       {"a"}},
      {"deltas and then the end of the body",
       delta("half a sen"),
       std::nullopt,
       "The transcription reply was cut off",
       {"half a sen"}},
      {"nothing but a done event without text", "data: {\"type\":\"transcript.text.done\"}\n\n", "", "", {}},
      {"the done event ends the stream without [DONE]",
       delta("whole") + "data: {\"type\":\"transcript.text.done\",\"text\":\"whole\"}\n\n" + delta("late"),
       "whole",
       "",
       {"whole"}},
      {"a line without a line feed past 1 MiB",
       delta("a") + "data: {\"type\":\"transcript.text.delta\",\"delta\":\"" + std::string(1100000, 'x'),
       std::nullopt,
       "unexpected transcription reply: stream line longer than 1 MiB",
       {"a"}},
      {"other type and non-string delta",
       "data: {\"type\":\"transcript.text.deltas\",\"delta\":\"x\"}\ndata: "
       "{\"type\":\"transcript.text.delta\",\"delta\":3}\n" +
           delta("z") + "data: [DONE]\n\n",
       "z",
       "",
       {"z"}},
      {"error event",
       delta("a") + "data: {\"type\":\"error\",\"error\":{\"message\":\"audio too long\"}}\n\n" + delta("b"),
       std::nullopt,
       "audio too long",
       {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    server.on("POST", std::string(OPENAI_PATH), TestHttpServer::Reply::events({{c.body, nullptr}}));
    serve_at(server.url());
    std::vector<std::string> pieces;
    auto r = cloud_stt::transcribe_streaming(KEY, OPENAI, tone(10), std::nullopt, std::nullopt,
                                             [&](std::string_view d) { pieces.emplace_back(d); });
    if (c.text) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.text);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(pieces, c.pieces);
  }
}

TEST_F(CloudSttTest, ModelsThatNeverStreamGetTheWholeTextOnce) {
  TestHttpServer server;
  server.on("POST", std::string(GROQ_PATH), TestHttpServer::Reply::json(200, R"({"text":" whole text "})"));
  // A provider that answers a stream request with a whole reply is read as one too.
  server.on("POST", std::string(OPENAI_PATH), TestHttpServer::Reply::json(200, R"({"text":""})"));
  serve_at(server.url());
  std::vector<std::string> pieces;
  auto on = [&](std::string_view d) { pieces.emplace_back(d); };
  auto groq = cloud_stt::transcribe_streaming(KEY, GROQ, tone(10), std::nullopt, std::nullopt, on);
  ASSERT_TRUE(groq) << groq.error().message();
  EXPECT_EQ(*groq, "whole text");
  EXPECT_EQ(pieces, std::vector<std::string>{"whole text"});
  EXPECT_EQ(part(server.requests().back(), "stream"), nullptr);
  auto openai = cloud_stt::transcribe_streaming(KEY, OPENAI, tone(10), std::nullopt, std::nullopt, on);
  ASSERT_TRUE(openai);
  EXPECT_EQ(*openai, "");
  EXPECT_EQ(pieces.size(), 1u);  // an empty text is not handed on
}

TEST_F(CloudSttTest, RejectedRequestsCarryStatusAndBodyButNeverTheKey) {
  TestHttpServer server;
  const std::string body =
      R"({"error":{"message":"Incorrect API key provided: )" + std::string(KEY) + R"("}})";
  server.on("POST", std::string(OPENAI_PATH), TestHttpServer::Reply::json(401, body));
  serve_at(server.url());
  auto r = cloud_stt::transcribe_with_prompt(KEY, OPENAI, tone(10), std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(
      r.error().message(),
      R"(transcription failed (401 Unauthorized): {"error":{"message":"Incorrect API key provided: [redacted]"}})");
  EXPECT_EQ(r.error().message().find(KEY), std::string::npos);
}

TEST_F(CloudSttTest, RepliesAreBoundedErrorBodiesTranscriptsAndStreams) {
  // A 4 MiB error body: the message keeps 64 KiB of it; the key just past the cut leaves no piece behind.
  {
    TestHttpServer server;
    const std::string body =
        std::string(cloud_stt::MAX_ERROR_BODY_BYTES - 5, 'e') + std::string(KEY) + std::string(4u << 20, 'f');
    server.on("POST", std::string(OPENAI_PATH), TestHttpServer::Reply::text(500, body));
    serve_at(server.url());
    auto r = cloud_stt::transcribe_with_prompt(KEY, OPENAI, tone(10), std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    const std::string m = r.error().message();
    const std::string head = "transcription failed (500 Internal Server Error): ";
    ASSERT_TRUE(m.starts_with(head)) << m.substr(0, 200);
    EXPECT_LE(m.size(), head.size() + cloud_stt::MAX_ERROR_BODY_BYTES + std::string("…").size());
    EXPECT_TRUE(m.ends_with("…")) << m.substr(m.size() - 40);
    EXPECT_EQ(m.find(std::string(KEY).substr(0, 5)), std::string::npos);
  }
  // A whole reply whose transcript is past 1 MiB, and a stream whose deltas add up past it.
  {
    TestHttpServer server;
    server.on("POST", std::string(OPENAI_PATH),
              TestHttpServer::Reply::json(200, R"({"text":")" + std::string((1u << 20) + 1, 'w') + R"("})"));
    std::vector<TestHttpServer::Chunk> chunks;
    for (int i = 0; i < 11; ++i) chunks.push_back({delta(std::string(100000, 'd')), nullptr});
    chunks.push_back({"data: [DONE]\n\n", nullptr});
    server.on("POST", std::string(GROQ_PATH), TestHttpServer::Reply::events(chunks));
    serve_at(server.url());
    auto whole = cloud_stt::transcribe_with_prompt(KEY, OPENAI, tone(10), std::nullopt, std::nullopt);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().message(), "the transcript is longer than 1 MiB");
    size_t handed = 0;
    const CloudSttModel streaming_groq{"whisper-large-v3-turbo", CloudProvider::Groq, false};
    auto streamed = cloud_stt::transcribe_streaming(KEY, streaming_groq, tone(10), std::nullopt, std::nullopt,
                                                    [&](std::string_view d) { handed += d.size(); });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().message(), "the transcript is longer than 1 MiB");
    EXPECT_LE(handed, cloud_stt::MAX_TRANSCRIPT_BYTES);
  }
}

TEST(PartialEmitterTest, AtMostOnePer50msWithTheLatestTextAndTheLastAlwaysSent) {
  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app(emitter);
  runtime::ManualClock clock;
  cloud_stt::PartialEmitter partial(app.handle(), clock);
  struct Step {
    std::chrono::milliseconds after;  // since the step before
    std::string delta;
    std::vector<vq::json::Value> sent;  // every payload so far
  };
  const std::vector<Step> steps = {
      {0ms, "a", {"a"}},
      {10ms, "b", {"a"}},
      {39ms, "c", {"a"}},
      {1ms, "d", {"a", "abcd"}},  // 50 ms after the first: the latest text
      {100ms, "e", {"a", "abcd", "abcde"}},
      {20ms, "f", {"a", "abcd", "abcde"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.delta);
    clock.advance(step.after);
    partial.add(step.delta);
    EXPECT_EQ(emitter->payloads("voxquill://transcript-partial"), step.sent);
  }
  partial.finish();
  partial.finish();  // nothing new: nothing sent again
  EXPECT_EQ(emitter->payloads("voxquill://transcript-partial"),
            (std::vector<vq::json::Value>{"a", "abcd", "abcde", "abcdef"}));
}

TEST_F(CloudSttTest, SlowHeadCutStreamAndNoConnection) {
  {
    runtime::ManualClock clock;
    auto never = std::make_shared<Gate>();
    RawHttpServer server({RawHttpServer::call([&] { clock.advance(3s); }), RawHttpServer::wait(never)});
    serve_at(server.url());
    cloud_stt::RequestOptions options;
    options.clock = &clock;
    options.limits.head = 2s;
    auto r = cloud_stt::transcribe_with_prompt(KEY, OPENAI, tone(10), std::nullopt, std::nullopt, options);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "send transcription: no response head within 2 s");
    server.stop();
  }
  {
    std::vector<std::string> pieces;
    const std::string line = delta("a");
    RawHttpServer cut({RawHttpServer::send(RawHttpServer::head(
                           200, H{{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}})),
                       RawHttpServer::send(hex(line.size()) + "\r\n" + line + "\r\n"),
                       RawHttpServer::reset()});
    serve_at(cut.url());
    auto r = cloud_stt::transcribe_streaming(KEY, OPENAI, tone(10), std::nullopt, std::nullopt,
                                             [&](std::string_view d) { pieces.emplace_back(d); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("read stream chunk: ")) << r.error().message();
    EXPECT_EQ(pieces, std::vector<std::string>{"a"});
  }
  {
    int port = 0;
    {
      RawHttpServer gone({});
      port = gone.port();
    }
    serve_at("http://127.0.0.1:" + std::to_string(port));
    auto r = cloud_stt::transcribe_with_prompt(KEY, OPENAI, tone(10), std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("send transcription: ")) << r.error().message();
    EXPECT_EQ(r.error().message().find(KEY), std::string::npos);
  }
}

TEST(CloudSttRouteTest, ModelLookupAndKeys) {
  auto env_with = [](std::optional<std::string> groq) {
    return [groq](std::string_view name) -> std::optional<std::string> {
      if (name == "GROQ_API_KEY") return groq;
      return std::nullopt;
    };
  };
  auto unknown = cloud_stt::cloud_stt_route("whisper-9", nullptr, env_with("gsk"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(),
            "unsupported cloud STT model: whisper-9; choose one of the supported OpenAI or Groq models");
  auto missing = cloud_stt::cloud_stt_route("whisper-large-v3", nullptr, env_with(std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "GROQ_API_KEY is not set");
  auto openai_missing = cloud_stt::cloud_stt_route("gpt-4o-transcribe", nullptr, env_with("gsk"));
  ASSERT_FALSE(openai_missing);
  EXPECT_EQ(openai_missing.error().message(), "OPENAI_API_KEY is not set");
  auto found = cloud_stt::cloud_stt_route("whisper-large-v3", nullptr, env_with("gsk-1"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->key, "gsk-1");
  EXPECT_EQ(found->model.provider, CloudProvider::Groq);
  EXPECT_TRUE(found->model.no_streaming);

  EXPECT_EQ(cloud_stt::online_stt_provider("gpt-4o-mini-transcribe").value_or(""), "openai");
  EXPECT_EQ(cloud_stt::online_stt_provider("whisper-large-v3-turbo").value_or(""), "groq");
  EXPECT_FALSE(cloud_stt::online_stt_provider("Whisper-large-v3"));
}

TEST(CloudSttPromptTest, TrimsCutsAndAddsTheNote) {
  const std::string note(cloud_stt::SIMPLIFIED_CHINESE_NOTE);
  EXPECT_EQ(cloud_stt::transcription_prompt_from_context("   ", false), "");
  EXPECT_EQ(cloud_stt::transcription_prompt_from_context("  \n ", true), note);
  EXPECT_EQ(cloud_stt::transcription_prompt_from_context("  词汇 ", true), "词汇，" + note);
  std::string context;
  for (int i = 0; i < 300; ++i) context += "字";
  const std::string with = cloud_stt::transcription_prompt_from_context(context, true);
  EXPECT_EQ(vq::unicode::char_count(with), 200u);
  EXPECT_EQ(with, std::string(vq::unicode::prefix_chars(context, 186)) + "，" + note);
  const std::string without = cloud_stt::transcription_prompt_from_context(" " + context, false);
  EXPECT_EQ(without, std::string(vq::unicode::prefix_chars(context, 200)));
}

}  // namespace
