// The final stage of a cloud dictation as the running process builds it, against a local server on
// 127.0.0.1 that plays OpenAI's transcription endpoint and Groq's chat endpoint (the default engines of a
// fresh install in online mode): what the server receives, what is pasted into the simulated editor, what
// the history, the last paste and the kept recording say, and how failures and hangs of either endpoint
// end the dictation. The API keys come from the environment, as the running system reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/audio_format/wav.hpp"
#include "base/http/server_addresses.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "chat_api.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "final_stage_world.hpp"
#include "flac_decoder.hpp"
#include "speech/cloud_stt/client.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"

namespace dp = dictation_pipeline;
using namespace std::chrono_literals;
using testing_support::chat_delta;
using testing_support::FinalStageWorld;
using testing_support::Gate;
using testing_support::RecordedRequest;
using testing_support::TestHttpServer;
using Reply = TestHttpServer::Reply;

namespace {

constexpr std::string_view STT_KEY = "sk-test-stt-4d1c";
constexpr std::string_view CHAT_KEY = "gsk-test-chat-93be";
constexpr std::string_view STT_PATH = "/v1/audio/transcriptions";
constexpr std::string_view CHAT_PATH = "/openai/v1/chat/completions";
constexpr std::string_view CHAT_MODEL = "groq:openai/gpt-oss-20b";

// What the user said, as the speech service hears it; "jon" is a name the user corrected before.
constexpr std::string_view HEARD = "please send the report to jon before friday";
// The same after the learned correction: what the chat model is asked to polish.
constexpr std::string_view CLEANED = "please send the report to John before friday";
constexpr std::string_view POLISHED = "Please send the report to John before Friday.";
// The rule polish of the corrected transcript: the fallback of a failed rewrite, and the raw side of a paste.
constexpr std::string_view RULES = "please send the report to John before friday.";

// A 440 Hz tone at 16 kHz (1.5 s unless told): not silence, so the recording is uploaded.
std::vector<int16_t> recording(double seconds = 1.5) {
  std::vector<int16_t> out(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<int16_t>(6000.0 * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 16000.0));
  return out;
}

std::string stt_delta(std::string_view text) {
  return "data: {\"type\":\"transcript.text.delta\",\"delta\":\"" + std::string(text) + "\"}\n\n";
}
const std::string DONE = "data: [DONE]\n\n";

// The transcription as a stream of two deltas (asked for when the windows may see partial texts).
Reply streamed_transcript(std::string_view first, std::string_view second) {
  return Reply::events({{stt_delta(first), nullptr}, {stt_delta(second), nullptr}, {DONE, nullptr}});
}
Reply polished_reply() {
  return Reply::events({{chat_delta("Please send the report "), nullptr},
                        {chat_delta("to John before Friday."), nullptr},
                        {DONE, nullptr}});
}

const testing_support::RecordedPart* part(const RecordedRequest& r, std::string_view name) {
  for (const auto& p : r.parts)
    if (p.name == name) return &p;
  return nullptr;
}

std::vector<const RecordedRequest*> requests_to(const std::vector<RecordedRequest>& all,
                                                std::string_view path) {
  std::vector<const RecordedRequest*> out;
  for (const auto& r : all)
    if (r.target == path) out.push_back(&r);
  return out;
}

// The audio of an upload, decoded by its file name: WAV or FLAC, 16 kHz mono 16-bit either way.
std::optional<std::vector<int16_t>> uploaded_audio(const RecordedRequest& r) {
  const auto* file = part(r, "file");
  if (!file) return std::nullopt;
  const std::vector<uint8_t> bytes(file->content.begin(), file->content.end());
  if (file->file_name == "audio.flac") {
    auto flac = testing_support::decode_flac(bytes);
    if (!flac.ok || flac.info.sample_rate != 16000 || flac.info.channels != 1 ||
        flac.info.bits_per_sample != 16)
      return std::nullopt;
    return flac.samples;
  }
  auto wav = audio_format::decode_wav(bytes);
  if (!wav || wav->sample_rate != 16000 || wav->channels != 1) return std::nullopt;
  return wav->samples;
}

// The dictated text the chat request carries in its user message.
std::string dictated_text(const RecordedRequest& r) {
  auto body = vq::json::parse(r.body);
  if (!body) return "<no JSON body>";
  const auto& messages = (*body)["messages"];
  if (!messages.is_array() || messages.size() != 2) return "<no two messages>";
  return messages[1]["content"].get<std::string>();
}

// One dictation's world with the server in front of both cloud APIs (answering with the given replies), the
// keys in the environment, and the user's one learned correction ("jon" becomes "John" in the editor).
class NetWorld : public FinalStageWorld {
 public:
  NetWorld(Reply transcription, Reply chat, dictation_flow::FlowAdjustments adjust = {})
      : FinalStageWorld(
            [](settings::UserSettings& s) {
              s.general.retain_dictation_recordings = true;
              s.output.learn_from_edits = false;
            },
            std::move(adjust)),
        addresses_(http::ServerAddresses::all_at(server.url())) {
    server.on("POST", std::string(STT_PATH), std::move(transcription));
    server.on("POST", std::string(CHAT_PATH), std::move(chat));
    testing_support::write_file(
        app.file("learned-corrections.json"),
        R"([{"observed": "jon", "canonical": "John", "scope": "app", "bundleId": "com.example.editor",)"
        R"( "confirmedCount": 2, "auto": false}])");
  }

  // The hand-over of the recording, with the speech engine the session decided on.
  dp::HandOver cloud_handover(double seconds = 1.5) {
    dp::HandOver h = handover(recording(seconds));
    h.stt_engine = "openai";
    h.stt_model = "gpt-4o-mini-transcribe";
    h.stt_prompt = dp::dictation_stt_prompt();
    return h;
  }

  // Stopped before the world goes, so a reply still held back is let go while the world stands.
  TestHttpServer server;

 private:
  http::ScopedServerAddresses addresses_;
};

class FinalStageNetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_proxy_env();
    ::setenv("OPENAI_API_KEY", std::string(STT_KEY).c_str(), 1);
    ::setenv("GROQ_API_KEY", std::string(CHAT_KEY).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("OPENAI_API_KEY");
    ::unsetenv("GROQ_API_KEY");
  }
};

TEST_F(FinalStageNetTest, ACloudDictationIsUploadedPolishedPastedAndKept) {
  const Reply whole = streamed_transcript("please send the report ", "to jon before friday");
  const Reply tail = Reply::json(200, R"({"text":"to jon before friday"})");
  struct Case {
    std::string name;
    double seconds;         // of the recording
    std::string committed;  // the committed preview text; "" for none
    size_t committed_16k;   // where its audio ends, in 16 kHz samples
    Reply transcription;
    bool streamed;          // whether the upload asks for a stream (only without a prefix)
    std::string file_name;  // WAV below 10 s of uploaded audio, FLAC from there
  };
  const std::vector<Case> cases = {
      {"the whole recording", 1.5, "", 0, whole, true, "audio.wav"},
      // The committed text stands for the first second; only the half second after it goes up.
      {"after a committed prefix", 1.5, "please send the report", 16000, tail, false, "audio.wav"},
      {"a long recording", 12, "", 0, whole, true, "audio.flac"},
      {"the short tail of a long recording", 12, "please send the report", 64000, tail, false, "audio.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetWorld w(c.transcription, polished_reply());
    TestHttpServer& server = w.server;
    dp::HandOver h = w.cloud_handover(c.seconds);
    // A 48 kHz microphone: the committed position is in its samples.
    h.capture_rate = 48000;
    h.committed->set(c.committed, c.committed_16k * 3);
    const std::vector<int16_t> samples = h.samples;

    EXPECT_EQ(w.run(h), dp::FinishOutcome{});

    // The upload: OpenAI's model with the OpenAI key, the audio after the committed point as 16 kHz mono.
    const auto all = server.requests();
    ASSERT_EQ(all.size(), 2u);
    const auto uploads = requests_to(all, STT_PATH);
    ASSERT_EQ(uploads.size(), 1u);
    const RecordedRequest& up = *uploads[0];
    EXPECT_EQ(up.header("Authorization"), "Bearer " + std::string(STT_KEY));
    ASSERT_TRUE(part(up, "model"));
    EXPECT_EQ(part(up, "model")->content, "gpt-4o-mini-transcribe");
    EXPECT_EQ(part(up, "stream") != nullptr, c.streamed);
    ASSERT_TRUE(part(up, "file"));
    EXPECT_EQ(part(up, "file")->file_name, c.file_name);
    auto audio = uploaded_audio(up);
    ASSERT_TRUE(audio);
    EXPECT_EQ(*audio,
              std::vector<int16_t>(samples.begin() + static_cast<long>(c.committed_16k), samples.end()));

    // The chat: Groq's model with the Groq key, asked to polish the corrected transcript.
    const auto chats = requests_to(all, CHAT_PATH);
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0]->header("Authorization"), "Bearer " + std::string(CHAT_KEY));
    auto body = vq::json::parse(chats[0]->body);
    ASSERT_TRUE(body) << chats[0]->body;
    EXPECT_EQ((*body)["model"].get<std::string>(), "openai/gpt-oss-20b");
    EXPECT_EQ((*body)["stream"].get<bool>(), true);
    EXPECT_EQ(dictated_text(*chats[0]), "<dictated_text>\n" + std::string(CLEANED) + "\n</dictated_text>");

    // The polished reply is what lands in the field, the last paste and the history.
    EXPECT_EQ(w.field_value(), POLISHED);
    ASSERT_TRUE(w.last_pasted());
    EXPECT_EQ(w.last_pasted()->polished, POLISHED);
    const auto history = w.activities();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].text, POLISHED);
    EXPECT_EQ(history[0].app, std::optional<std::string>("Editor"));
    EXPECT_EQ(history[0].bundle_id, std::optional<std::string>("com.example.editor"));
    // The raw side is the rule polish of the corrected transcript: what undo swaps back to.
    EXPECT_EQ(w.last_pasted()->raw, RULES);
    EXPECT_EQ(history[0].raw_text, std::optional<std::string>(RULES));

    // The windows saw the transcript (streamed pieces, or the joined one), then the polished text.
    const auto partials = w.emitter->texts("voxquill://transcript-partial");
    ASSERT_FALSE(partials.empty());
    EXPECT_TRUE(std::find(partials.begin(), partials.end(), std::string(HEARD)) != partials.end());
    EXPECT_EQ(partials.back(), POLISHED);
    EXPECT_TRUE(w.emitter->payloads("voxquill://rewrite-outcome").empty());
    EXPECT_TRUE(w.logged("Transcript: " + std::string(HEARD)));
    EXPECT_TRUE(w.logged("Cleaned: " + std::string(CLEANED)));
    EXPECT_TRUE(w.logged("Rewrite: level=Polish model=" + std::string(CHAT_MODEL) + " outcome=success"));
    EXPECT_TRUE(w.logged("Polished: " + std::string(POLISHED)));
    EXPECT_EQ(w.cues(), std::vector<std::string>{"done"});
    EXPECT_EQ(w.state->lock()->status, state::ListeningStatus::Idle);

    // The kept recording: the whole audio and the values of this dictation.
    auto kept = w.kept_recording();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->samples, samples);
    const vq::json::Value& m = kept->metadata;
    EXPECT_EQ(m["transcript"].get<std::string>(), HEARD);
    EXPECT_EQ(m["cleanedTranscript"].get<std::string>(), CLEANED);
    EXPECT_EQ(m["finalText"].get<std::string>(), POLISHED);
    EXPECT_EQ(m["sttEngine"].get<std::string>(), "openai");
    EXPECT_EQ(m["sttModel"].get<std::string>(), "gpt-4o-mini-transcribe");
    EXPECT_EQ(m["rewriteModel"].get<std::string>(), CHAT_MODEL);
    EXPECT_EQ(m["rewriteOutcome"].get<std::string>(), "success");
    EXPECT_FALSE(m.contains("rewriteRaw"));
    EXPECT_EQ(m["audioDurationMs"].get<int64_t>(), static_cast<int64_t>(c.seconds * 1000));
  }
}

TEST_F(FinalStageNetTest, ChatRepliesThatCannotBeUsedFallBackToTheRulePolish) {
  // A reply cut short: too little of the dictation is left, so the gate refuses it.
  const std::string cut_short = "Please send it.";
  struct Case {
    std::string name;
    Reply chat;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {"server error", Reply::json(500, R"({"error":{"message":"internal error"}})"), "timeout"},
      {"key refused", Reply::json(401, R"({"error":{"message":"Invalid API Key"}})"), "timeout"},
      {"a whole reply where a stream was asked for",
       Reply::json(200, R"({"choices":[{"message":{"content":"Please send the report to John."}}]})"),
       "timeout"},
      {"a blank stream", Reply::events({{chat_delta("  "), nullptr}, {DONE, nullptr}}), "timeout"},
      {"a reply cut short", Reply::events({{chat_delta(cut_short), nullptr}, {DONE, nullptr}}),
       "gate-rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetWorld w(streamed_transcript(HEARD, ""), c.chat);
    TestHttpServer& server = w.server;
    dp::HandOver h = w.cloud_handover();

    // The dictation itself succeeds: the rule polish of the corrected transcript is pasted.
    EXPECT_EQ(w.run(h), dp::FinishOutcome{});
    ASSERT_EQ(requests_to(server.requests(), CHAT_PATH).size(), 1u);
    EXPECT_EQ(w.field_value(), RULES);
    ASSERT_TRUE(w.last_pasted());
    EXPECT_EQ(w.last_pasted()->polished, RULES);
    EXPECT_EQ(w.last_pasted()->raw, RULES);
    ASSERT_EQ(w.activities().size(), 1u);
    EXPECT_EQ(w.activities()[0].text, RULES);
    EXPECT_EQ(w.activities()[0].raw_text, std::nullopt);
    EXPECT_EQ(w.cues(), std::vector<std::string>{"done"});

    // The failed rewrite is reported as what it was, in the log, the event and the recording.
    EXPECT_TRUE(w.logged("Rewrite: level=Polish model=" + std::string(CHAT_MODEL) + " outcome=" + c.outcome));
    const auto outcomes = w.emitter->payloads("voxquill://rewrite-outcome");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].dump(), R"({"level":"polish","model":")" + std::string(CHAT_MODEL) +
                                      R"(","outcome":")" + c.outcome + R"("})");
    auto kept = w.kept_recording();
    ASSERT_TRUE(kept);
    const vq::json::Value& m = kept->metadata;
    EXPECT_EQ(m["rewriteOutcome"].get<std::string>(), c.outcome);
    EXPECT_EQ(m["finalText"].get<std::string>(), RULES);
    if (c.outcome == "gate-rejected") {
      EXPECT_EQ(m["rewriteRaw"].get<std::string>(), cut_short);
      EXPECT_TRUE(m.contains("rewriteGate"));
    } else {
      EXPECT_FALSE(m.contains("rewriteRaw"));
      EXPECT_FALSE(m.contains("rewriteGate"));
    }
  }
}

TEST_F(FinalStageNetTest, TranscriptionRepliesThatFailEndTheDictationWithTheirError) {
  struct Case {
    std::string name;
    Reply transcription;
    std::optional<std::string> error;  // nothing: the dictation ends as a success with nothing to paste
  };
  const std::vector<Case> cases = {
      {"server error", Reply::json(500, R"({"error":{"message":"overloaded"}})"),
       R"(transcription failed (500 Internal Server Error): {"error":{"message":"overloaded"}})"},
      {"key refused", Reply::json(401, R"({"error":{"message":"bad key"}})"),
       R"(transcription failed (401 Unauthorized): {"error":{"message":"bad key"}})"},
      {"an error event in the stream",
       Reply::events({{stt_delta("please "), nullptr},
                      {R"(data: {"type":"error","error":{"message":"audio too noisy"}})"
                       "\n\n",
                       nullptr}}),
       "audio too noisy"},
      {"a page that is no transcription", Reply::text(200, "<html>maintenance</html>"),
       "unexpected transcription reply"},
      {"nothing heard", Reply::events({{DONE, nullptr}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetWorld w(c.transcription, polished_reply());
    TestHttpServer& server = w.server;
    dp::HandOver h = w.cloud_handover();

    const dp::FinishOutcome outcome = w.run(h);
    // A failure keeps the recording and says where; nothing heard keeps nothing the setting does not ask
    // for (it is on here, but there is nothing to record).
    const std::optional<std::string> line =
        c.error ? std::optional(*c.error + "; the recording is kept in " + w.app.file("recordings").string())
                : std::nullopt;
    EXPECT_EQ(outcome.error, line);
    EXPECT_EQ(outcome.failure_code, std::nullopt);
    // Nothing is rewritten or pasted either way, and no history entry is made.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(w.field_value(), "");
    EXPECT_FALSE(w.last_pasted());
    EXPECT_TRUE(w.activities().empty());
    EXPECT_EQ(w.kept_recording().has_value(), c.error.has_value());
    if (c.error) {
      EXPECT_TRUE(w.logged("Failed: " + *line));
      EXPECT_EQ(w.log_lines().back(), "Failed");
      EXPECT_EQ(w.cues(), std::vector<std::string>{"failed"});
      EXPECT_EQ(w.state->lock()->status, state::ListeningStatus::Failed);
    } else {
      EXPECT_EQ(w.log_lines().back(), "Ready");
      EXPECT_EQ(w.cues(), std::vector<std::string>{"done"});
      EXPECT_EQ(w.state->lock()->status, state::ListeningStatus::Idle);
    }
    EXPECT_FALSE(w.panel->visible());
  }
}

// Whatever makes a transcription fail, the words are not lost: the recording pair is kept in recordings/
// (with recordings off, as for a missing key) and the failure line says where it is.
TEST_F(FinalStageNetTest, EveryFailedTranscriptionKeepsTheRecordingAndSaysWhere) {
  struct Case {
    std::string name;
    // Sets the row's service up before the stage starts; what it returns lives until the row ends.
    std::function<std::shared_ptr<void>(NetWorld& w)> setup;
    std::function<void(NetWorld& w)> drive;  // moves the stage on while it runs; nothing: it ends alone
    std::string error_starts;                // the failure, before the line's kept-recording part
  };
  using testing_support::RawHttpServer;
  // A raw server, and the addresses that send every request to it, for as long as the row lasts.
  struct RawService {
    explicit RawService(std::vector<RawHttpServer::Step> script)
        : server(std::move(script)), addresses(http::ServerAddresses::all_at(server.url())) {}
    RawHttpServer server;
    http::ScopedServerAddresses addresses;
  };
  auto at = [](std::string url) {
    return std::make_shared<http::ScopedServerAddresses>(http::ServerAddresses::all_at(url));
  };
  const std::string line = stt_delta("please send");
  const std::vector<Case> cases = {
      {"a refused connection",
       [at](NetWorld&) {
         int port = 0;
         {
           RawHttpServer gone({});
           port = gone.port();
         }
         return at("http://127.0.0.1:" + std::to_string(port));
       },
       nullptr, "send transcription: "},
      {"a 404 (an address ending in /v1)", [at](NetWorld& w) { return at(w.server.url("/v1")); }, nullptr,
       "transcription failed (404 Not Found): "},
      {"a 500",
       [](NetWorld& w) -> std::shared_ptr<void> {
         w.server.on("POST", std::string(STT_PATH),
                     Reply::json(500, R"({"error":{"message":"overloaded"}})"));
         return nullptr;
       },
       nullptr, R"(transcription failed (500 Internal Server Error): {"error":{"message":"overloaded"}})"},
      {"a stream cut off",
       [line](NetWorld&) -> std::shared_ptr<void> {
         // One piece in chunked encoding, then the connection is reset.
         char size[16];
         std::snprintf(size, sizeof size, "%zx", line.size());
         return std::make_shared<RawService>(std::vector<RawHttpServer::Step>{
             RawHttpServer::send(RawHttpServer::head(
                 200, {{"Content-Type", "text/event-stream"}, {"Transfer-Encoding", "chunked"}})),
             RawHttpServer::send(std::string(size) + "\r\n" + line + "\r\n"), RawHttpServer::reset()});
       },
       nullptr, "read stream chunk: "},
      {"the 40 s limit",
       [](NetWorld& w) -> std::shared_ptr<void> {
         auto held = std::make_shared<Gate>();
         w.server.on("POST", std::string(STT_PATH),
                     Reply::events({{stt_delta("please"), held}, {DONE, nullptr}}));
         return held;
       },
       [](NetWorld& w) {
         ASSERT_TRUE(w.server.wait_for_requests(1));
         ASSERT_TRUE(w.clock.wait_parked(1));
         w.clock.advance(dp::TRANSCRIPTION_LIMIT);
       },
       "Transcription timed out"},
      {"a failed on-device decode",
       [](NetWorld&) -> std::shared_ptr<void> {
         settings::with_settings_mut([](settings::UserSettings& s) {
           s.provider.mode = settings::EngineMode::Custom;
           s.provider.stt_provider = settings::SttProvider::SenseVoice;
         });
         return nullptr;
       },
       nullptr, "SenseVoice model not loaded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NetWorld w(streamed_transcript(HEARD, ""), polished_reply());
    settings::with_settings_mut(
        [](settings::UserSettings& s) { s.general.retain_dictation_recordings = false; });
    const std::shared_ptr<void> row = c.setup(w);
    dp::HandOver h = w.cloud_handover();
    h.keep_recordings = false;
    const std::vector<int16_t> samples = h.samples;
    w.start(h);
    if (c.drive) c.drive(w);
    const dp::FinishOutcome outcome = w.finish();
    w.server.stop();

    const std::string kept_in = "; the recording is kept in " + w.app.file("recordings").string();
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->starts_with(c.error_starts)) << *outcome.error;
    EXPECT_TRUE(outcome.error->ends_with(kept_in)) << *outcome.error;
    EXPECT_TRUE(w.logged("Failed: " + *outcome.error));
    EXPECT_EQ(w.cues(), std::vector<std::string>{"failed"});
    EXPECT_EQ(w.state->lock()->status, state::ListeningStatus::Failed);
    // The pair: the whole recording, and the record of what heard it.
    auto kept = w.kept_recording();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->samples, samples);
    EXPECT_EQ(kept->metadata["sttEngine"].get<std::string>(), "openai");
    EXPECT_EQ(kept->metadata["audioDurationMs"].get<int64_t>(), 1500);
    EXPECT_EQ(kept->metadata["transcript"].get<std::string>(), "");
    EXPECT_TRUE(w.activities().empty());
    EXPECT_EQ(w.field_value(), "");
  }
}

TEST_F(FinalStageNetTest, AHeldTranscriptionTimesOutAtFortySecondsOfTheStage) {
  // The reply to the upload (the tail after a committed prefix, asked for whole) is held back until the
  // test lets it go.
  auto held = std::make_shared<Gate>();
  Reply reply;
  reply.content_type = "application/json";
  reply.chunks = {{R"({"text":"to jon before friday"})", held}};
  NetWorld w(reply, polished_reply());
  TestHttpServer& server = w.server;
  dp::HandOver h = w.cloud_handover();
  h.committed->set("please send the report", 16000);
  w.start(h);

  // The upload is in and the stage waits for its answer on the stage's clock: a moment short of the limit
  // changes nothing, the limit ends the wait while the server still holds the reply.
  ASSERT_TRUE(server.wait_for_requests(1));
  ASSERT_TRUE(w.clock.wait_parked(1));
  w.clock.advance(dp::TRANSCRIPTION_LIMIT - 1ms);
  ASSERT_TRUE(w.clock.wait_parked(1));
  EXPECT_FALSE(w.finished());
  w.clock.advance(1ms);
  const std::string line =
      "Transcription timed out; the recording is kept in " + w.app.file("recordings").string();
  EXPECT_EQ(w.finish().error, std::optional<std::string>(line));
  held->open();

  EXPECT_TRUE(w.logged("Failed: " + line));
  EXPECT_EQ(w.cues(), std::vector<std::string>{"failed"});
  EXPECT_EQ(w.state->lock()->status, state::ListeningStatus::Failed);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(w.activities().empty());
  EXPECT_EQ(w.field_value(), "");
}

TEST_F(FinalStageNetTest, AnAbandonedStreamedTranscriptionIsCancelledAndSendsNoMorePartialTexts) {
  // The streamed reply sends its first piece and holds the rest back until the test lets it go.
  auto held = std::make_shared<Gate>();
  const Reply reply =
      Reply::events({{stt_delta("please send "), nullptr}, {stt_delta("the report"), held}, {DONE, nullptr}});
  // What the stage asked of the running system's transcription: its stop, and the end of its job.
  struct Probe {
    std::mutex mutex;
    std::stop_token stop;
    Gate ended;
  };
  auto probe = std::make_shared<Probe>();
  dictation_flow::FlowAdjustments adjust;
  adjust.final_stage = [probe](dp::FinalStageEnv& env, const dp::HandOver&) {
    env.transcribe = [probe, inner = env.transcribe](std::vector<int16_t> samples, bool partials,
                                                     std::stop_token stop) {
      {
        std::lock_guard lock(probe->mutex);
        probe->stop = stop;
      }
      auto job = std::make_shared<runtime::BlockingFuture<vq::Result<std::string>>>(
          inner(std::move(samples), partials, stop));
      return runtime::blocking_pool().spawn_blocking([probe, job]() -> vq::Result<std::string> {
        auto done = job->wait();
        probe->ended.open();
        return done ? std::move(*done) : vq::fail("no result");
      });
    };
  };
  NetWorld w(reply, polished_reply(), std::move(adjust));
  dp::HandOver h = w.cloud_handover();
  w.start(h);

  // The first piece reaches the windows; then the limit abandons the transcription.
  ASSERT_TRUE(w.emitter->wait_for(cloud_stt::TRANSCRIPT_PARTIAL_EVENT, 1, 5000ms));
  ASSERT_TRUE(w.clock.wait_parked(1));
  w.clock.advance(dp::TRANSCRIPTION_LIMIT);
  EXPECT_EQ(w.finish().error,
            std::optional<std::string>("Transcription timed out; the recording is kept in " +
                                       w.app.file("recordings").string()));
  {
    std::lock_guard lock(probe->mutex);
    EXPECT_TRUE(probe->stop.stop_requested());
  }
  // The request is cancelled: its job ends while the server still holds the rest of the reply (it would
  // otherwise run until the server let go), and what the server sends after that reaches nobody.
  EXPECT_TRUE(probe->ended.wait_for(5000ms));
  held->open();
  EXPECT_EQ(w.emitter->payloads(cloud_stt::TRANSCRIPT_PARTIAL_EVENT),
            std::vector<vq::json::Value>{vq::json::Value("please send ")});
  EXPECT_TRUE(w.activities().empty());
  EXPECT_EQ(w.field_value(), "");
}

TEST_F(FinalStageNetTest, AHeldChatReplyTimesOutIntoTheRulePolish) {
  auto held = std::make_shared<Gate>();
  NetWorld w(streamed_transcript(HEARD, ""), Reply::events({{chat_delta("Please"), held}, {DONE, nullptr}}));
  TestHttpServer& server = w.server;
  dp::HandOver h = w.cloud_handover();
  w.start(h);

  // The chat request is in and its reply held back; the rewrite's 9 s on the stage's clock end it.
  ASSERT_TRUE(server.wait_for_requests(2));
  w.clock.advance(dp::rewrite_time_limit(true, CLEANED));
  const dp::FinishOutcome outcome = w.finish();
  held->open();

  EXPECT_EQ(outcome, dp::FinishOutcome{});
  EXPECT_EQ(w.field_value(), RULES);
  EXPECT_TRUE(w.logged("Rewrite: level=Polish model=" + std::string(CHAT_MODEL) + " outcome=timeout"));
  auto kept = w.kept_recording();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->metadata["rewriteOutcome"].get<std::string>(), "timeout");
  EXPECT_EQ(kept->metadata["finalText"].get<std::string>(), RULES);
  EXPECT_EQ(w.cues(), std::vector<std::string>{"done"});
}

}  // namespace
