// Long asynchronous commands beside a dictation's transcription: four model downloads held in the middle
// of their bodies by the local server, sent through the process's own async runtime, while the tiny
// generated tone model transcribes through the process's transcription entry. The transcription must not
// wait for the downloads.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "application/commands/commands.hpp"
#include "base/http/server_addresses.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "speech/local_stt/install.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using local_stt::Engine;
using testing_support::Gate;
using testing_support::TestHttpServer;

// 16 kHz: `pairs` times 0.5 s of a low tone then 0.5 s of a high one (the tone model hears "h" and "i").
std::vector<int16_t> tones(int pairs) {
  constexpr int RATE = 16000;
  std::vector<int16_t> out;
  for (int p = 0; p < pairs; ++p) {
    for (double hz : {300.0, 3000.0}) {
      for (int i = 0; i < RATE / 2; ++i)
        out.push_back(static_cast<int16_t>(9000 * std::sin(2.0 * M_PI * hz * i / RATE)));
    }
  }
  out.resize(out.size() + RATE / 2, 0);
  return out;
}

struct Answers {
  std::function<void(commands::Answer)> channel() {
    return [this](commands::Answer a) {
      std::lock_guard lock(mu);
      got.push_back(std::move(a));
      cv.notify_all();
    };
  }
  size_t count() {
    std::lock_guard lock(mu);
    return got.size();
  }
  bool wait_for(size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.size() >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<commands::Answer> got;
};

TEST(CommandDownloadsTest, HeldDownloadsDoNotHoldUpATranscription) {
  const fs::path models = testing_support::tiny_stt_models();
  ASSERT_FALSE(models.empty());
  testing_support::clear_proxy_env();
  settings::reset_user_settings_for_tests();
  testing_support::ScopedAppHandle app;
  fs::create_directories(app.data_dir() / "models");
  fs::copy(models / "tones" / "sensevoice", app.data_dir() / "models" / "sensevoice",
           fs::copy_options::recursive);
  ASSERT_TRUE(local_stt::registry().load_model(app.handle(), Engine::Sensevoice));
  auto transcribe = [&] {
    local_stt::TranscribeRequest r;
    r.samples = tones(3);
    r.provider = settings::SttProvider::SenseVoice;
    auto result = local_stt::transcribe_impl(std::move(r)).wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(result && *result) << (result && !*result ? result->error().message() : "no answer");
    return result && *result ? **result : std::string("(none)");
  };
  const std::string alone = transcribe();
  EXPECT_FALSE(alone.empty());

  // Every archive answers its first bytes at once and the rest only when the test opens the gate.
  TestHttpServer server;
  const http::ServerAddresses addresses = http::ServerAddresses::all_at(server.url());
  http::ScopedServerAddresses here(addresses);
  auto rest = std::make_shared<Gate>();
  std::vector<std::string> engines;
  for (const char* id :
       {"paraformer", "zipformer", "whisper", "funasr", "parakeet", "nemotron", "qwen3asr"}) {
    auto e = Engine::from_id(id);
    if (!e || local_stt::model_source(*e).kind != local_stt::ModelSource::Kind::Archive) continue;
    if (engines.size() == 4) break;
    engines.push_back(id);
    const std::string path = local_stt::source_url(addresses, *e).substr(server.url().size());
    server.on("GET", path, TestHttpServer::Reply::events({{"BZh9", nullptr}, {"rest of the archive", rest}}));
  }
  ASSERT_EQ(engines.size(), 4u);

  const commands::CommandTable table = commands::default_command_table();
  const commands::Spawner spawn = commands::process_spawner();
  Answers answers;
  for (const std::string& id : engines) {
    commands::Context c = commands::process_context(state::make_runtime_state(), "main");
    vq::json::Value args = vq::json::Value::object();
    args["engine"] = id;
    ASSERT_TRUE(
        commands::dispatch_command(table, {"stt_engine_download", args, c, answers.channel()}, spawn));
  }
  ASSERT_TRUE(server.wait_for_requests(4));  // all four are in their bodies

  EXPECT_EQ(transcribe(), alone);
  EXPECT_EQ(answers.count(), 0u);  // the downloads are still held

  rest->open();
  ASSERT_TRUE(answers.wait_for(4));
  std::lock_guard lock(answers.mu);
  for (const auto& a : answers.got) EXPECT_FALSE(a);  // what arrived is no archive
  server.stop();
}

}  // namespace
