// The speech-engine commands through the command handler, over a registry on the capture table.
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "application/commands/stt_commands.hpp"
#include "command_harness.hpp"
#include "dictation/dictation_pipeline/stt_state.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "sherpa_capture.hpp"
#include "speech/local_stt/registry_testing.hpp"
#include "test_support.hpp"

namespace commands {
namespace {

using local_stt::Engine;
using model_state::ModelState;
using testing_support::CaptureFunctions;
using testing_support::CommandHarness;
using testing_support::RecordingEmitter;

struct Fixture {
  Fixture() { settings::reset_user_settings_for_tests(); }
  ~Fixture() { settings::reset_user_settings_for_tests(); }

  CaptureFunctions capture;
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  testing_support::ScopedAppHandle handle{emitter};
  local_stt::Registry registry{
      local_stt::RegistryContext{local_stt::BuildContext{&capture, {}, [] { return 4; }},
                                 [](Engine) { return std::string("auto"); }, [] { return std::string(); }}};
  std::function<vq::Result<void>(const app::AppHandle*, Engine)> load =
      [this](const app::AppHandle* h, Engine e) { return registry.load_model(h, e); };
  runtime::BlockingPool pool{2, runtime::real_clock()};

  CommandHarness harness() {
    CommandTable table;
    add_stt_engine_commands(table, SttCommandEnv{&registry, &pool, [this](const app::AppHandle* h, Engine e) {
                                                   return load(h, e);
                                                 }});
    Context c;
    c.app = handle.handle();
    return CommandHarness(std::move(table), c);
  }
  CommandHarness::Reply call(std::string_view name, std::string_view args) {
    return harness().call(name, args);
  }
  std::vector<vq::json::Value> states() const {
    return emitter->payloads(dictation_pipeline::STT_ENGINE_STATE_EVENT);
  }
  vq::json::Value state_event(Engine e, const ModelState& s) const {
    vq::json::Value v = vq::json::Value::object();
    v["engine"] = std::string(e.id());
    v["model"] = model_state::to_json(s);
    return v;
  }
};

TEST(SttCommandsTest, UnknownEnginesAreNamed) {
  Fixture f;
  for (const char* command :
       {"stt_engine_load", "stt_engine_check", "stt_engine_status", "stt_engine_remove"}) {
    SCOPED_TRACE(command);
    auto reply = f.call(command, R"({"engine": "Whisper"})");
    ASSERT_TRUE(reply.found);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "unknown stt engine: Whisper");
  }
  EXPECT_TRUE(f.states().empty());
}

TEST(SttCommandsTest, LoadReportsLoadingThenTheOutcome) {
  Fixture f;
  f.capture.set_create_outcome(CaptureFunctions::Outcome::Null);
  auto failed = f.call("stt_engine_load", R"({"engine": "whisper"})");
  const std::string message = "create Whisper Turbo recognizer (check model files)";
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, message);
  EXPECT_EQ(f.states(),
            (std::vector<vq::json::Value>{f.state_event(Engine::Whisper, ModelState::loading()),
                                          f.state_event(Engine::Whisper, ModelState::error(message))}));

  f.emitter->clear();
  f.capture.set_create_outcome(CaptureFunctions::Outcome::Handle);
  auto loaded = f.call("stt_engine_load", R"({"engine": "whisper"})");
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.value, nullptr);
  EXPECT_EQ(f.states(), (std::vector<vq::json::Value>{f.state_event(Engine::Whisper, ModelState::loading()),
                                                      f.state_event(Engine::Whisper, ModelState::ready())}));

  // Ready: answered at once, nothing loaded, no event, even after the language setting changed.
  f.emitter->clear();
  settings::with_settings_mut([](settings::UserSettings& s) { s.provider.stt_language = "ja"; });
  const size_t creates = f.capture.offline_configs().size();
  EXPECT_TRUE(f.call("stt_engine_load", R"({"engine": "whisper"})").ok);
  EXPECT_EQ(f.capture.offline_configs().size(), creates);
  EXPECT_TRUE(f.states().empty());
}

TEST(SttCommandsTest, AFailedWorkerEndsInTheFailedState) {
  Fixture f;
  f.load = [](const app::AppHandle*, Engine) -> vq::Result<void> {
    throw std::runtime_error("pool shut down");
  };
  auto reply = f.call("stt_engine_load", R"({"engine": "paraformer"})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "model loading task failed: pool shut down");
  EXPECT_EQ(f.registry.status(Engine::Paraformer),
            ModelState::error("model loading task failed: pool shut down"));
  EXPECT_EQ(f.states().size(), 2u);  // loading, then the failure
}

TEST(SttCommandsTest, ASecondLoadDoesNotWaitForTheFirst) {
  Fixture f;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  f.load = [&f, released](const app::AppHandle* h, Engine e) {
    released.wait();
    return f.registry.load_model(h, e);
  };
  CommandHarness first = f.harness();
  std::thread running([&] { EXPECT_TRUE(first.call("stt_engine_load", R"({"engine": "sensevoice"})").ok); });
  ASSERT_TRUE(f.emitter->wait_for(dictation_pipeline::STT_ENGINE_STATE_EVENT, 1));
  auto second = f.call("stt_engine_load", R"({"engine": "sensevoice"})");
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(f.states().size(), 1u);
  release.set_value();
  running.join();
  EXPECT_EQ(f.registry.status(Engine::Sensevoice), ModelState::ready());
  EXPECT_EQ(f.states().size(), 2u);
}

TEST(SttCommandsTest, CheckAndStatusAnswerStatesWithoutEvents) {
  Fixture f;
  f.registry.set_state(Engine::Nemotron, ModelState::downloading(0.4));
  EXPECT_EQ(f.call("stt_engine_check", R"({"engine": "nemotron"})").value,
            model_state::to_json(ModelState::downloading(0.4)));
  for (std::string_view file : Engine(Engine::Zipformer).model_files()) {
    testing_support::write_file(f.handle.data_dir() / "models" / "zipformer" / file, "x");
  }
  EXPECT_EQ(f.call("stt_engine_status", R"({"engine": "zipformer"})").value,
            model_state::to_json(ModelState::not_installed()));
  EXPECT_EQ(f.call("stt_engine_check", R"({"engine": "zipformer"})").value,
            model_state::to_json(ModelState::downloaded()));
  EXPECT_EQ(f.call("stt_engine_status", R"({"engine": "zipformer"})").value,
            model_state::to_json(ModelState::downloaded()));
  EXPECT_TRUE(f.states().empty());
}

TEST(SttCommandsTest, RemoveEmptiesTheCacheAndReportsNotInstalled) {
  Fixture f;
  ASSERT_TRUE(f.registry.load_model_with_language(f.handle.handle(), Engine::Paraformer, "", ""));
  testing_support::write_file(f.handle.data_dir() / "models" / "paraformer" / "tokens.txt", "x");
  for (int round = 0; round < 2; ++round) {  // the second time the folder is already gone
    SCOPED_TRACE(round);
    f.emitter->clear();
    auto reply = f.call("stt_engine_remove", R"({"engine": "paraformer"})");
    EXPECT_TRUE(reply.ok);
    EXPECT_FALSE(std::filesystem::exists(f.handle.data_dir() / "models" / "paraformer"));
    EXPECT_TRUE(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Paraformer).empty());
    EXPECT_EQ(f.states(),
              (std::vector<vq::json::Value>{f.state_event(Engine::Paraformer, ModelState::not_installed())}));
  }
}

TEST(SttCommandsTest, ActiveModelFollowsTheMode) {
  struct Case {
    settings::EngineMode mode;
    std::string offline_engine;
    settings::SttProvider provider;
    std::string expected;
  };
  using settings::EngineMode;
  using settings::SttProvider;
  const std::vector<Case> cases = {
      {EngineMode::Online, "sensevoice", SttProvider::Parakeet, "whisper-large-v3"},
      {EngineMode::Offline, "zipformer", SttProvider::OpenAi, "Qwen3-ASR"},
      {EngineMode::Offline, "parakeet", SttProvider::OpenAi, "Parakeet v3"},
      {EngineMode::Offline, "nonsense", SttProvider::OpenAi, "Qwen3-ASR"},
      {EngineMode::Custom, "sensevoice", SttProvider::Groq, "whisper-large-v3"},
      {EngineMode::Custom, "sensevoice", SttProvider::Zipformer, "Zipformer zh-en"},
      {EngineMode::Custom, "sensevoice", SttProvider::Whisper, "Whisper Turbo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    Fixture f;
    settings::with_settings_mut([&](settings::UserSettings& s) {
      s.provider.mode = c.mode;
      s.provider.offline_stt_engine = c.offline_engine;
      s.provider.stt_provider = c.provider;
      s.provider.online_stt_model = "whisper-large-v3";  // stored as it is, supported or not
    });
    auto reply = f.call("active_stt_model", "{}");
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.value, c.expected);
  }
}

}  // namespace
}  // namespace commands
