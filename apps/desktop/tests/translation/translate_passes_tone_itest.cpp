// The re-decoding passes on the real sherpa-onnx library with the tiny offline tone model as the role engine
// (a low tone is "h", a high one "i", silence nothing), the way the running process decodes: through the
// one transcription entry and the process's decode gate. Each final row is translated by a chat server on
// 127.0.0.1, reached by a small streaming client of this test standing in for the translation functions.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/client.hpp"
#include "base/http/sse.hpp"
#include "mpris_player.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"
#include "sse_body.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/emit_testing.hpp"
#include "translation/translate/passes.hpp"
#include "translation/translate/store.hpp"

namespace translate {
namespace {

namespace fs = std::filesystem;
using testing_support::TestHttpServer;

void tone(std::vector<int16_t>& out, double hz, double seconds) {
  const size_t n = static_cast<size_t>(seconds * 16000);
  for (size_t i = 0; i < n; ++i)
    out.push_back(
        static_cast<int16_t>(9000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 16000.0)));
}
void silence(std::vector<int16_t>& out, double seconds) {
  out.insert(out.end(), static_cast<size_t>(seconds * 16000), 0);
}
// "hi" said `times` times: 0.5 s low, 0.5 s high, then a pause.
std::vector<int16_t> his(int times) {
  std::vector<int16_t> out;
  silence(out, 0.2);
  for (int i = 0; i < times; ++i) {
    tone(out, 300, 0.5);
    tone(out, 3000, 0.5);
    silence(out, 0.6);
  }
  return out;
}

// The translation as a chat-completions stream from the local server: the deltas joined.
TranslationSeam local_server_translation(const TestHttpServer& server) {
  TranslationSeam seam;
  seam.translate_text_streaming = [&server](std::string_view text, std::string_view pair,
                                            OnPartial on_partial) -> vq::Result<Translated> {
    http::Request request;
    request.method = "POST";
    request.url = server.url("/v1/chat/completions");
    request.header("Content-Type", "application/json");
    vq::json::Value body;
    body["pair"] = std::string(pair);
    body["stream"] = true;
    body["text"] = std::string(text);
    request.body = body.dump();
    auto response = http::http_client().send(std::move(request));
    if (!response) return vq::fail(response.error().message);
    if (!response->success()) return vq::fail("status " + std::to_string(response->status()));
    std::string out;
    auto read = http::sse_for_each_data(*response, [&](const vq::json::Value& v) {
      if (v.contains("choices") && v["choices"][0]["delta"].contains("content"))
        out += v["choices"][0]["delta"]["content"].get<std::string>();
    });
    if (!read) return vq::fail(read.error());
    if (out.empty()) return vq::fail("empty translation");
    if (on_partial) on_partial(out);
    return Translated{out, "local-server"};
  };
  seam.translate_text = [stream = seam.translate_text_streaming](std::string_view text,
                                                                 std::string_view pair) {
    return stream(text, pair, nullptr);
  };
  return seam;
}

std::string delta(const std::string& piece) {
  return "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
}

TEST(TonePassesTest, FinalRowsOfToneRecordingsAreDecodedByTheRoleEngineAndTranslated) {
  const fs::path models = testing_support::tiny_stt_models();
  ASSERT_FALSE(models.empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  testing_support::clear_proxy_env();
  settings::reset_user_settings_for_tests();
  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app(emitter);
  fs::create_directories(app.file("models"));
  fs::copy(models / "tones" / "sensevoice", app.file("models") / "sensevoice", fs::copy_options::recursive);
  local_stt::check_model(app.handle(), local_stt::Engine::Sensevoice);
  auto loaded = local_stt::load_model(app.handle(), local_stt::Engine::Sensevoice);
  ASSERT_TRUE(loaded) << loaded.error().message();
  reset_emit_env_for_tests();

  struct Case {
    std::string name;
    int times;
    std::string source;
    std::vector<std::string> pieces;  // the server's deltas
    std::string translation;
  };
  const std::vector<Case> cases = {
      {"hi", 1, "hi", {"你", "好"}, "你好"},
      {"hi hi: one piece, no space", 2, "hihi", {"你好", "你好"}, "你好你好"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    std::vector<TestHttpServer::Chunk> chunks;
    for (const auto& p : c.pieces) chunks.push_back({delta(p), nullptr});
    chunks.push_back({"data: [DONE]\n\n", nullptr});
    server.on("POST", "/v1/chat/completions", TestHttpServer::Reply::events(chunks));

    PassEnv env = PassEnv::process();
    env.translation = local_server_translation(server);
    env.polish = [](std::string_view text) {
      agent::RewriteResult r;
      r.text = std::string(text);
      return r;
    };
    env.skip_same_language = [] { return false; };

    TranslateSession session;
    session.id = "1700000000000";
    CURRENT_SESSION.start(session);
    emitter->clear();
    FinalizeJob job;
    job.app = app.handle();
    job.commit = std::make_shared<SharedCommitState>();
    job.language_pair = "zh-en";
    job.segment_id = next_seg();
    job.audio = his(c.times);
    job.engine = settings::SttProvider::SenseVoice;
    const uint64_t id = job.segment_id;
    finalize_segment(std::move(job), env);

    // The early partial, then the final row.
    ASSERT_TRUE(emitter->wait_for(TRANSLATE_UPDATE_EVENT, 2, std::chrono::seconds(30)));
    const auto updates = emitter->payloads(TRANSLATE_UPDATE_EVENT);
    EXPECT_EQ(updates[0]["status"], "partial");
    EXPECT_EQ(updates[0]["translated"], c.translation);
    EXPECT_EQ(updates[1]["id"], id);
    EXPECT_EQ(updates[1]["status"], "final");
    EXPECT_EQ(updates[1]["source"], c.source);
    EXPECT_EQ(updates[1]["translated"], c.translation);
    EXPECT_EQ(updates[1]["engine"], "local-server");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(vq::json::parse(server.requests()[0].body).value()["text"], c.source);
    auto stored = load_session_from_disk(app.handle(), "1700000000000");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->segments.size(), 1u);
    EXPECT_EQ(stored->segments[0].source, c.source);
    EXPECT_EQ(stored->segments[0].translated, c.translation);
    (void)CURRENT_SESSION.take();
  }
}

TEST(TonePassesTest, AConfirmPassOverToneAudioDecodesWithTheRoleEngine) {
  const fs::path models = testing_support::tiny_stt_models();
  ASSERT_FALSE(models.empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  settings::reset_user_settings_for_tests();
  testing_support::ScopedAppHandle app;
  fs::create_directories(app.file("models"));
  fs::copy(models / "tones" / "sensevoice", app.file("models") / "sensevoice", fs::copy_options::recursive);
  local_stt::check_model(app.handle(), local_stt::Engine::Sensevoice);
  ASSERT_TRUE(local_stt::load_model(app.handle(), local_stt::Engine::Sensevoice));

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  PassEnv env = PassEnv::process();
  env.dbg = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
    cv.notify_all();
  };
  ConfirmCtx::Params p;
  p.samples = std::make_shared<audio::SampleBuffer>();
  for (int16_t s : his(1)) p.samples->data.push_back(static_cast<float>(s) / 32767.0f);
  p.sample_rate = 16000;
  p.role = settings::SttProvider::SenseVoice;
  p.language_pair = "zh-en";
  p.current_segment = std::make_shared<std::atomic<uint64_t>>(next_seg());
  auto ctx = ConfirmCtx::create(std::move(p), runtime::real_clock().now());
  ctx->confirm_running = true;
  trigger_confirm(app.handle(), ctx, env);
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] {
    for (const auto& l : lines)
      if (l.rfind("CONFIRM-TEXT", 0) == 0) return true;
    return false;
  }));
  lock.unlock();
  // A first decode agrees with nothing yet: it is kept for the next pass to compare with.
  ASSERT_TRUE(testing_support::eventually([&] { return !ctx->confirm_running.load(); }));
  EXPECT_EQ(ctx->last_decode.get(), "hi");
  EXPECT_EQ(ctx->confirmed_source.get(), "");
}

}  // namespace
}  // namespace translate
