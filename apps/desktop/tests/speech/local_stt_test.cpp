#include <gtest/gtest.h>

#include <set>
#include <string>

#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/language_hint.hpp"
#include "speech/local_stt/registry.hpp"

namespace local_stt {
namespace {

TEST(EngineTest, IdsLabelsAndKindsInCatalogueOrder) {
  const std::array<std::string_view, 8> ids{"sensevoice", "qwen3asr", "whisper",   "funasr",
                                            "paraformer", "nemotron", "zipformer", "parakeet"};
  const std::array<std::string_view, 8> labels{"SenseVoice",      "Qwen3-ASR",  "Whisper Turbo",
                                               "Fun-ASR Nano",    "Paraformer", "Nemotron 3.5",
                                               "Zipformer zh-en", "Parakeet v3"};
  for (size_t i = 0; i < Engine::COUNT; ++i) {
    SCOPED_TRACE(ids[i]);
    Engine e = Engine::ALL[i];
    EXPECT_EQ(e.index(), i);
    EXPECT_EQ(e.id(), ids[i]);
    EXPECT_EQ(e.label(), labels[i]);
    EXPECT_EQ(e.is_streaming(), ids[i] == "nemotron" || ids[i] == "zipformer");
    auto back = Engine::from_id(ids[i]);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, e);
  }
  for (std::string_view bad : {"Whisper", "", "whisper ", "openai", "qwen3-asr"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(Engine::from_id(bad));
  }
}

// Every on-device provider names the engine of the same id and back; the cloud services name none.
TEST(EngineTest, ProvidersMapToTheEngineOfTheSameName) {
  using speech_engine::SttProvider;
  size_t on_device = 0;
  for (const auto& [provider, name] : speech_engine::STT_PROVIDER_NAMES) {
    SCOPED_TRACE(std::string(name));
    auto engine = Engine::of_provider(provider);
    EXPECT_EQ(engine.has_value(), !speech_engine::is_cloud_stt(provider));
    if (!engine) continue;
    ++on_device;
    EXPECT_EQ(engine->id(), name);
    EXPECT_EQ(engine->stt_provider(), provider);
  }
  EXPECT_EQ(on_device, Engine::COUNT);
  EXPECT_FALSE(Engine::of_provider(SttProvider::OpenAi));
  EXPECT_FALSE(Engine::of_provider(SttProvider::Groq));
  EXPECT_EQ(Engine::of_provider(SttProvider::Zipformer), Engine(Engine::Zipformer));
  EXPECT_EQ(Engine(Engine::Parakeet).stt_provider(), SttProvider::Parakeet);
}

TEST(RegistryTest, StartsNotInstalledAndKeepsWhatIsSet) {
  Registry r;
  for (Engine e : Engine::ALL) EXPECT_EQ(r.status(e), ModelState::not_installed());
  r.set_state(Engine::Whisper, ModelState::downloading(0.25));
  r.set_state(Engine::Parakeet, ModelState::error("boom"));
  EXPECT_EQ(r.status(Engine::Whisper), ModelState::downloading(0.25));
  EXPECT_EQ(r.status(Engine::Parakeet), ModelState::error("boom"));
  EXPECT_EQ(r.status(Engine::Funasr), ModelState::not_installed());
}

TEST(RegistryTest, LiveEngineBorrowsTheFirstInstalledStandIn) {
  struct Case {
    const char* name;
    std::vector<std::pair<Engine, ModelState>> states;
    Engine engine;
    std::optional<LiveEngine> expect;
  };
  const std::vector<Case> cases = {
      {"zipformer downloaded wins over nemotron ready",
       {{Engine::Zipformer, ModelState::downloaded()}, {Engine::Nemotron, ModelState::ready()}},
       Engine::Whisper,
       LiveEngine{Engine::Zipformer, true}},
      {"nemotron ready when zipformer is only loading",
       {{Engine::Zipformer, ModelState::loading()}, {Engine::Nemotron, ModelState::ready()}},
       Engine::Qwen3asr,
       LiveEngine{Engine::Nemotron, true}},
      {"downloading and failed stand-ins do not count",
       {{Engine::Zipformer, ModelState::downloading(0.9)},
        {Engine::Nemotron, ModelState::error("x")},
        {Engine::Sensevoice, ModelState::not_installed()},
        {Engine::Paraformer, ModelState::downloaded()}},
       Engine::Funasr,
       LiveEngine{Engine::Paraformer, true}},
      {"sensevoice before paraformer",
       {{Engine::Sensevoice, ModelState::ready()}, {Engine::Paraformer, ModelState::ready()}},
       Engine::Parakeet,
       LiveEngine{Engine::Sensevoice, true}},
      {"nothing installed gives nothing", {}, Engine::Whisper, std::nullopt},
      {"the borrowing engine's own state does not matter",
       {{Engine::Whisper, ModelState::ready()}},
       Engine::Whisper,
       std::nullopt},
      {"paraformer previews itself even when not installed",
       {},
       Engine::Paraformer,
       LiveEngine{Engine::Paraformer, false}},
      {"zipformer previews itself even with others ready",
       {{Engine::Nemotron, ModelState::ready()}},
       Engine::Zipformer,
       LiveEngine{Engine::Zipformer, false}},
      {"sensevoice previews itself", {}, Engine::Sensevoice, LiveEngine{Engine::Sensevoice, false}},
      {"nemotron previews itself", {}, Engine::Nemotron, LiveEngine{Engine::Nemotron, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registry r;
    for (const auto& [e, s] : c.states) r.set_state(e, s);
    EXPECT_EQ(r.live_engine(c.engine), c.expect);
  }
}

TEST(RegistryTest, GlobalWrappersShareOneTable) {
  set_state(Engine::Nemotron, ModelState::ready());
  EXPECT_EQ(registry().status(Engine::Nemotron), ModelState::ready());
  EXPECT_EQ(status(Engine::Nemotron), ModelState::ready());
  EXPECT_EQ(live_engine(Engine::Whisper), (LiveEngine{Engine::Nemotron, true}));
  set_state(Engine::Nemotron, ModelState::not_installed());
  EXPECT_EQ(live_engine(Engine::Whisper), std::nullopt);
}

TEST(LanguageHintTest, OnDeviceHints) {
  struct Case {
    Engine engine;
    const char* language;
    const char* pair;
    const char* expect;
  } cases[] = {
      {Engine::Whisper, "auto", "en-zh", "zh"},
      {Engine::Whisper, "auto", "zh-fr", "auto"},
      {Engine::Whisper, "auto", "zh", "auto"},
      {Engine::Whisper, "auto", "zh-ko-x", "ko"},  // up to the second "-"
      {Engine::Whisper, "auto", "zh-", "auto"},
      {Engine::Whisper, "auto", "zh-EN", "auto"},  // case-sensitive
      {Engine::Sensevoice, "auto", "en-ja", "ja"},
      {Engine::Sensevoice, "fr", "zh-en", "auto"},
      {Engine::Whisper, "fr", "zh-en", "fr"},
      {Engine::Sensevoice, "yue", "zh-en", "yue"},
      {Engine::Sensevoice, "ZH", "zh-en", "auto"},
      {Engine::Paraformer, "", "zh-en", ""},  // any other text travels unchanged
      {Engine::Sensevoice, "", "zh-en", "auto"},
      {Engine::Sensevoice, "detect", "zh-en", "auto"},
      {Engine::Whisper, "detect", "zh-en", "auto"},
      {Engine::Zipformer, "detect", "en-zh", "auto"},
      {Engine::Whisper, "Auto", "en-zh", "Auto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.engine.id()) + " " + c.language + " " + c.pair);
    EXPECT_EQ(resolve_language_hint(c.engine, c.language, c.pair), c.expect);
  }
}

TEST(LanguageHintTest, CloudHints) {
  struct Case {
    const char* language;
    const char* pair;
    std::optional<std::string> expect;
  } cases[] = {
      {"es", "zh-en", "es"}, {"pt", "zh-en", "pt"},     {"auto", "en-de", "de"}, {"auto", "en-it", {}},
      {"auto", "en", {}},    {"auto", "en-ru-x", "ru"}, {"yue", "zh-en", {}},    {"detect", "zh-en", {}},
      {"it", "zh-en", {}},   {"EN", "zh-en", {}},       {"", "zh-en", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.language) + " " + c.pair);
    EXPECT_EQ(resolve_cloud_language_hint(c.language, c.pair), c.expect);
  }
}

}  // namespace
}  // namespace local_stt
