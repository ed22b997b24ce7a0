#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mini_pack.hpp"
#include "persist/settings/settings_access.hpp"
#include "sherpa_capture.hpp"
#include "speech/local_stt/language_hint.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/registry_testing.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;
using testing_support::CaptureFunctions;
using testing_support::TempDir;

// A registry over the capture table, with the given hot words and the configured language "cfg".
struct Fixture {
  CaptureFunctions capture;
  std::string hotwords;
  Registry registry{RegistryContext{BuildContext{&capture, {}, [] { return 4; }},
                                    [](Engine) { return std::string("cfg"); }, [this] { return hotwords; }}};
  TempDir dir;
  app::AppHandle handle{dir.path(), std::nullopt, nullptr};
  fs::path folder(Engine e) const { return dir.path() / "models" / std::string(e.id()); }
  void install(Engine e) {
    for (std::string_view f : e.model_files()) testing_support::write_file(folder(e) / f, "x");
  }
};

TEST(RegistryCacheTest, KeepsTheTwoMostRecentlyLoadedKeys) {
  struct Case {
    std::vector<std::string> loads;
    std::vector<std::string> left;
  };
  const std::vector<Case> cases = {
      {{"A", "B", "C"}, {"B|", "C|"}},
      {{"A", "B", "A", "C"}, {"A|", "C|"}},
      {{"A", "A"}, {"A|"}},
      {{"A", "B", "B", "C"}, {"B|", "C|"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    for (const std::string& lang : c.loads) {
      ASSERT_TRUE(f.registry.load_model_with_language(&f.handle, Engine::Sensevoice, lang, ""));
    }
    EXPECT_EQ(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Sensevoice), c.left);
    EXPECT_EQ(f.capture.live_handles(), c.left.size());
    EXPECT_EQ(f.registry.status(Engine::Sensevoice), ModelState::ready());
  }
}

TEST(RegistryCacheTest, HandleTakenBeforeEvictionLivesUntilItsLastDrop) {
  Fixture f;
  ASSERT_TRUE(f.registry.load_model_with_language(&f.handle, Engine::Paraformer, "", ""));
  auto held = f.registry.cached(Engine::Paraformer, "|");
  ASSERT_TRUE(held);
  ASSERT_TRUE(f.registry.remove_model(&f.handle, Engine::Paraformer));
  EXPECT_FALSE(f.registry.cached(Engine::Paraformer, "|"));
  EXPECT_EQ(f.capture.live_handles(), 1u);
  held.reset();
  EXPECT_EQ(f.capture.live_handles(), 0u);
}

TEST(RegistryCacheTest, FailedLoadKeepsReadyOnlyWithARecognizerLeft) {
  lexicon_testing::DiagCapture diag;
  Fixture f;
  f.capture.set_create_outcome(CaptureFunctions::Outcome::Null);
  auto failed = f.registry.load_model_with_language(&f.handle, Engine::Sensevoice, "en", "");
  ASSERT_FALSE(failed);
  const std::string message = "create SenseVoice recognizer (check model files)";
  EXPECT_EQ(f.registry.status(Engine::Sensevoice), ModelState::error(message));

  f.capture.set_create_outcome(CaptureFunctions::Outcome::Handle);
  ASSERT_TRUE(f.registry.load_model_with_language(&f.handle, Engine::Sensevoice, "en", ""));
  f.capture.set_create_outcome(CaptureFunctions::Outcome::Throw);
  ASSERT_FALSE(f.registry.load_model_with_language(&f.handle, Engine::Sensevoice, "ja", ""));
  EXPECT_EQ(f.registry.status(Engine::Sensevoice), ModelState::ready());
  EXPECT_EQ(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Sensevoice),
            std::vector<std::string>{"en|"});

  const auto lines = diag.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[SenseVoice] load en| failed: " + message);
  EXPECT_EQ(lines[1], "[SenseVoice] Model loaded from " + f.folder(Engine::Sensevoice).string());
  EXPECT_EQ(lines[2], "[SenseVoice] load ja| failed: " + message +
                          ": sherpa-onnx: Load model from encoder.onnx failed: Protobuf parsing failed.");

  // Without a data folder nothing is touched.
  app::AppHandle none;
  EXPECT_EQ(f.registry.load_model_with_language(&none, Engine::Whisper, "", "").error().message(),
            "no app data dir");
  EXPECT_EQ(f.registry.status(Engine::Whisper), ModelState::not_installed());
}

TEST(RegistryCacheTest, EnsureReadyLoadsOnlyFromDownloadedOrAMissingKey) {
  struct Case {
    ModelState state;
    bool key_cached;
    bool expect;
  };
  const std::vector<Case> cases = {
      {ModelState::downloaded(), false, true},     {ModelState::ready(), false, true},
      {ModelState::ready(), true, false},          {ModelState::loading(), false, false},
      {ModelState::not_installed(), false, false}, {ModelState::downloading(0.5), false, false},
      {ModelState::error("x"), false, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.key_cached) {
      ASSERT_TRUE(f.registry.load_model(&f.handle, Engine::Whisper));
    }
    f.registry.set_state(Engine::Whisper, c.state);
    const size_t before = f.capture.calls().size();
    EXPECT_EQ(f.registry.ensure_ready(&f.handle, Engine::Whisper), c.expect);
    EXPECT_EQ(f.capture.calls().size() - before, c.expect ? 1u : 0u);
    if (c.expect) {
      EXPECT_EQ(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Whisper),
                std::vector<std::string>{"cfg|"});
    }
  }
  Fixture f;
  f.registry.set_state(Engine::Whisper, ModelState::downloaded());
  f.capture.set_create_outcome(CaptureFunctions::Outcome::Null);
  EXPECT_FALSE(f.registry.ensure_ready(&f.handle, Engine::Whisper));
}

TEST(RegistryCacheTest, RemoveEmptiesTheCacheAndDeletesTheFolder) {
  Fixture f;
  f.install(Engine::Qwen3asr);
  ASSERT_TRUE(f.registry.load_model(&f.handle, Engine::Qwen3asr));
  ASSERT_TRUE(f.registry.remove_model(&f.handle, Engine::Qwen3asr));
  EXPECT_FALSE(fs::exists(f.folder(Engine::Qwen3asr)));
  EXPECT_TRUE(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Qwen3asr).empty());
  EXPECT_EQ(f.registry.status(Engine::Qwen3asr), ModelState::ready());  // the caller sets the state
  ASSERT_TRUE(f.registry.load_model(&f.handle, Engine::Qwen3asr));
  EXPECT_TRUE(f.registry.remove_model(&f.handle, Engine::Qwen3asr));  // folder already gone
  EXPECT_TRUE(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Qwen3asr).empty());
  EXPECT_EQ(f.capture.live_handles(), 0u);
}

TEST(RegistryCacheTest, ALoadThatEndsAfterARemovalOfItsEngineIsDropped) {
  // The load is held inside the toolkit's create while the engine is removed; then it finishes.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the late load fails" : "the late load succeeds");
    Fixture f;
    f.install(Engine::Qwen3asr);
    auto entered = std::make_shared<testing_support::Gate>();
    auto release = std::make_shared<testing_support::Gate>();
    f.capture.set_create_hook([&] {
      entered->open();
      release->wait();
    });
    if (fails) f.capture.set_create_outcome(CaptureFunctions::Outcome::Null);
    std::optional<vq::Result<void>> loaded;
    std::thread loader([&] { loaded = f.registry.load_model(&f.handle, Engine::Qwen3asr); });
    entered->wait();
    EXPECT_EQ(f.registry.status(Engine::Qwen3asr), ModelState::loading());
    ASSERT_TRUE(f.registry.remove_model(&f.handle, Engine::Qwen3asr));
    f.registry.set_state(Engine::Qwen3asr, ModelState::not_installed());  // as the removal command does
    release->open();
    loader.join();
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(*loaded);
    EXPECT_EQ(loaded->error().message(), "the model was removed while it loaded");
    EXPECT_EQ(f.registry.status(Engine::Qwen3asr), ModelState::not_installed());
    EXPECT_TRUE(local_stt::RegistryTesting::cached_keys_for_tests(f.registry, Engine::Qwen3asr).empty());
    EXPECT_EQ(f.capture.live_handles(), 0u);
  }
}

TEST(RegistryFilesTest, CheckModelFollowsTheFilesOnlyFromStableStates) {
  struct Case {
    const char* name;
    ModelState before;
    bool all_files;
    bool extra_file;
    ModelState after;
  };
  const std::vector<Case> cases = {
      {"all files", ModelState::not_installed(), true, false, ModelState::downloaded()},
      {"one missing", ModelState::downloaded(), false, false, ModelState::not_installed()},
      {"one missing, extra file", ModelState::not_installed(), false, true, ModelState::not_installed()},
      {"error with all files", ModelState::error("old"), true, false, ModelState::downloaded()},
      {"ready stays without files", ModelState::ready(), false, false, ModelState::ready()},
      {"loading stays", ModelState::loading(), true, false, ModelState::loading()},
      {"downloading stays", ModelState::downloading(0.3), true, false, ModelState::downloading(0.3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const Engine e = Engine::Qwen3asr;
    f.install(e);
    if (!c.all_files) fs::remove(f.folder(e) / "tokenizer/merges.txt");
    if (c.extra_file) testing_support::write_file(f.folder(e) / "extra.bin", "x");
    EXPECT_EQ(is_model_installed(f.folder(e), e), c.all_files);
    f.registry.set_state(e, c.before);
    EXPECT_EQ(f.registry.check_model(&f.handle, e), c.after);
    EXPECT_EQ(f.registry.status(e), c.after);
  }
  Fixture f;
  app::AppHandle none;
  f.registry.set_state(Engine::Whisper, ModelState::error("kept"));
  EXPECT_EQ(f.registry.check_model(&none, Engine::Whisper), ModelState::error("kept"));
  EXPECT_EQ(model_dir(&none, Engine::Whisper).error().message(), "no app data dir");
  EXPECT_EQ(*model_dir(&f.handle, Engine::Whisper), f.dir.path() / "models" / "whisper");
}

TEST(RegistryKeyTest, OnlyTheEnginesThatUseAPartCarryIt) {
  Fixture f;
  f.hotwords = "VoxQuill,Moorfen";
  struct Case {
    Engine engine;
    std::optional<std::string_view> language;
    std::string key;
  };
  const std::vector<Case> cases = {
      {Engine::Sensevoice, std::nullopt, "cfg|"},
      {Engine::Sensevoice, "ja", "ja|"},
      {Engine::Whisper, "", "|"},
      {Engine::Qwen3asr, "ja", "|VoxQuill,Moorfen"},
      {Engine::Funasr, std::nullopt, "|VoxQuill,Moorfen"},
      {Engine::Nemotron, "ja", "|"},
      {Engine::Parakeet, std::nullopt, "|"},
      {Engine::Zipformer, "ja", "|"},
      {Engine::Paraformer, "ja", "|"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(f.registry.settings_key(c.engine, c.language).text(), c.key) << c.engine.id();
  f.hotwords = "Other";
  EXPECT_EQ(f.registry.settings_key(Engine::Qwen3asr).text(), "|Other");
}

TEST(RegistryEventsTest, ProgressCarriesTheEngineId) {
  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  app::AppHandle handle{std::nullopt, std::nullopt, emitter};
  emit_progress(&handle, Engine::Parakeet, vq::json::Value{{"engine", "wrong"}, {"downloaded", 5}});
  emit_progress(&handle, Engine::Whisper, vq::json::Value::object());
  emitter->set_failing(true);
  emit_progress(&handle, Engine::Whisper, vq::json::Value::object());  // ignored
  emit_progress(nullptr, Engine::Whisper, vq::json::Value::object());
  const auto sent = emitter->payloads(DOWNLOAD_PROGRESS_EVENT);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(vq::json::to_compact(sent[0]), R"({"engine":"parakeet","downloaded":5})");
  EXPECT_EQ(vq::json::to_compact(sent[1]), R"({"engine":"whisper"})");
}

TEST(LanguageHintReadersTest, ReadTheSettingsInEffect) {
  struct Case {
    std::string requested;
    std::string pair;
    std::string whisper;
    std::string sensevoice;
    std::optional<std::string> cloud;
  };
  const std::vector<Case> cases = {
      {"auto", "en-zh", "zh", "zh", "zh"},          {"auto", "zh-fr", "auto", "auto", "fr"},
      {"fr", "zh-en", "fr", "auto", "fr"},          {"detect", "zh-en", "auto", "auto", std::nullopt},
      {"yue", "zh-en", "yue", "yue", std::nullopt},
  };
  for (const Case& c : cases) {
    settings::with_settings_mut([&](settings::UserSettings& s) {
      s.provider.stt_language = c.requested;
      s.translate.language_pair = c.pair;
    });
    EXPECT_EQ(configured_language_hint(Engine::Whisper), c.whisper);
    EXPECT_EQ(configured_language_hint(Engine::Sensevoice), c.sensevoice);
    EXPECT_EQ(cloud_language_hint(), c.cloud);
    EXPECT_EQ(requested_language_hint(Engine::Sensevoice, "ko"), "ko");
    EXPECT_EQ(requested_language_hint(Engine::Sensevoice, "fr"), "auto");
  }
}

}  // namespace
}  // namespace local_stt
