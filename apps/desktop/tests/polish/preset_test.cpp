#include "polish/preset/preset.hpp"

#include <gtest/gtest.h>

#include "base/services/services.hpp"
#include "base/services/services_testing.hpp"
#include "polish/preset/model_plan.hpp"
#include "speech/local_stt/language_hint.hpp"
#include "translation/translate/engine_labels.hpp"

namespace preset {
namespace {

using settings::EngineMode;
using settings::RewriteLevel;
using settings::SttProvider;
using settings::UserSettings;
using Kind = TextModel::Kind;

UserSettings with_mode(EngineMode mode) {
  UserSettings s;
  s.provider.mode = mode;
  return s;
}

TEST(PresetTest, DefaultRecordPutsCloudEnginesIntoEffect) {
  const UserSettings s;
  EXPECT_EQ(dictation_stt(s), SttProvider::OpenAi);
  EXPECT_EQ(polish_provider(s), "groq:openai/gpt-oss-20b");
  EXPECT_EQ(resolve_text_model(polish_provider(s)), TextModel::groq("openai/gpt-oss-20b"));
  EXPECT_EQ(tray_icon_mode(s), TrayIconMode::Cloud);
  EXPECT_EQ(local_stt::resolve_cloud_language_hint(s.provider.stt_language, s.translate.language_pair), "en");
  EXPECT_EQ(dictation_pipeline::model_plan(s),
            (dictation_pipeline::ModelPlan{"groq:openai/gpt-oss-20b", false}));
}

TEST(PresetTest, OfflineEngineIdsMapByExactName) {
  const std::vector<std::pair<std::string, SttProvider>> cases = {
      {"sensevoice", SttProvider::SenseVoice}, {"whisper", SttProvider::Whisper},
      {"funasr", SttProvider::FunAsr},         {"paraformer", SttProvider::Paraformer},
      {"nemotron", SttProvider::Nemotron},     {"parakeet", SttProvider::Parakeet},
      {"qwen3asr", SttProvider::Qwen3Asr},     {"zipformer", SttProvider::Qwen3Asr},
      {"SenseVoice", SttProvider::Qwen3Asr},   {"", SttProvider::Qwen3Asr},
      {" sensevoice", SttProvider::Qwen3Asr},  {"openai", SttProvider::Qwen3Asr},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(offline_stt(id), expected);
    UserSettings s = with_mode(EngineMode::Offline);
    s.provider.offline_stt_engine = id;
    EXPECT_EQ(dictation_stt(s), expected);
  }
}

TEST(PresetTest, DictationProviderFollowsTheEngineMode) {
  struct Case {
    const char* name;
    EngineMode mode;
    std::string online_model;
    SttProvider stored;
    SttProvider expected;
  };
  const std::vector<Case> cases = {
      {"online openai model", EngineMode::Online, "gpt-4o-mini-transcribe", SttProvider::Parakeet,
       SttProvider::OpenAi},
      {"online groq model", EngineMode::Online, "whisper-large-v3", SttProvider::Parakeet, SttProvider::Groq},
      {"online unknown model", EngineMode::Online, "no-such-model", SttProvider::Groq, SttProvider::OpenAi},
      {"custom as stored", EngineMode::Custom, "whisper-large-v3", SttProvider::Zipformer,
       SttProvider::Zipformer},
      {"custom cloud", EngineMode::Custom, "gpt-4o-mini-transcribe", SttProvider::Groq, SttProvider::Groq},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserSettings s = with_mode(c.mode);
    s.provider.online_stt_model = c.online_model;
    s.provider.stt_provider = c.stored;
    s.translate.stt_provider = SttProvider::Whisper;  // the translate section's own key plays no part
    EXPECT_EQ(dictation_stt(s), c.expected);
  }
}

TEST(PresetTest, TextModelIdsResolveByTheFirstMatchingRule) {
  const std::vector<std::pair<std::string, TextModel>> cases = {
      {"off", TextModel::none()},
      {"Off", TextModel::none()},
      {" off", TextModel::none()},
      {"local", TextModel::local("local")},
      {"Local", TextModel::none()},
      {"qwen35_2b", TextModel::local("qwen35_2b")},
      {"qwen3_06b", TextModel::local("qwen3_06b")},
      {"qwen35_2b ", TextModel::none()},
      {"groq:openai/gpt-oss-20b", TextModel::groq("openai/gpt-oss-20b")},
      {"openai:gpt-4o-mini", TextModel::open_ai("gpt-4o-mini")},
      {"openai:no-such-model", TextModel::none()},
      {"gpt-4o-mini", TextModel::none()},
      {"", TextModel::none()},
  };
  for (const auto& [id, expected] : cases) {
    SCOPED_TRACE(id);
    EXPECT_EQ(resolve_text_model(id), expected);
  }
}

TEST(PresetTest, PolishAndTranslationUseTheTextModelOfTheEngineMode) {
  for (EngineMode mode : {EngineMode::Online, EngineMode::Offline, EngineMode::Custom}) {
    SCOPED_TRACE(vq::json::to_compact(vq::json::write(mode)));
    UserSettings s = with_mode(mode);
    s.provider.online_text_model = "openai:gpt-4o";
    s.provider.offline_llm = "qwen35_4b";
    s.provider.custom_llm = "something unchecked";
    s.translate.translation_provider = "groq:moonshotai/kimi-k2-instruct";
    s.translate.model = "gpt-4.1";
    const std::string expected = mode == EngineMode::Online    ? "openai:gpt-4o"
                                 : mode == EngineMode::Offline ? "qwen35_4b"
                                                               : "something unchecked";
    EXPECT_EQ(polish_provider(s), expected);
    EXPECT_EQ(translation_provider(s), expected);
  }
}

TEST(PresetTest, ModelPlanNeedsARewriteLevelAndAModel) {
  struct Case {
    const char* name;
    EngineMode mode;
    RewriteLevel level;
    std::string model;  // put into the text model key of the mode
    std::optional<dictation_pipeline::ModelPlan> expected;
  };
  const std::vector<Case> cases = {
      {"raw has no plan", EngineMode::Online, RewriteLevel::Raw, "openai:gpt-4o-mini", std::nullopt},
      {"polish online", EngineMode::Online, RewriteLevel::Polish, "openai:gpt-4o-mini",
       dictation_pipeline::ModelPlan{"openai:gpt-4o-mini", false}},
      {"organize offline", EngineMode::Offline, RewriteLevel::Organize, "qwen35_08b",
       dictation_pipeline::ModelPlan{"qwen35_08b", true}},
      {"custom local", EngineMode::Custom, RewriteLevel::Polish, "local",
       dictation_pipeline::ModelPlan{"local", false}},
      {"off", EngineMode::Custom, RewriteLevel::Organize, "off", std::nullopt},
      {"unknown id", EngineMode::Online, RewriteLevel::Polish, "gpt-4o-mini", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserSettings s = with_mode(c.mode);
    s.output.rewrite_level = c.level;
    s.provider.online_text_model = s.provider.offline_llm = s.provider.custom_llm = c.model;
    EXPECT_EQ(dictation_pipeline::model_plan(s), c.expected);
  }
}

TEST(PresetTest, TrayIconShowsCloudWhenSpeechOrThePlannedModelIsInTheCloud) {
  struct Case {
    const char* name;
    EngineMode mode;
    SttProvider stored_stt;
    RewriteLevel level;
    std::string model;
    TrayIconMode expected;
  };
  const std::vector<Case> cases = {
      {"online raw", EngineMode::Online, SttProvider::SenseVoice, RewriteLevel::Raw, "off",
       TrayIconMode::Cloud},
      {"offline local model", EngineMode::Offline, SttProvider::OpenAi, RewriteLevel::Polish, "qwen35_2b",
       TrayIconMode::OnDevice},
      {"offline cloud model", EngineMode::Offline, SttProvider::OpenAi, RewriteLevel::Polish,
       "openai:gpt-4o-mini", TrayIconMode::Cloud},
      {"offline cloud model raw", EngineMode::Offline, SttProvider::OpenAi, RewriteLevel::Raw,
       "openai:gpt-4o-mini", TrayIconMode::OnDevice},
      {"custom on-device speech, cloud model", EngineMode::Custom, SttProvider::SenseVoice,
       RewriteLevel::Polish, "openai:gpt-4o-mini", TrayIconMode::Cloud},
      {"custom on-device speech, cloud model, raw", EngineMode::Custom, SttProvider::SenseVoice,
       RewriteLevel::Raw, "openai:gpt-4o-mini", TrayIconMode::OnDevice},
      {"custom cloud speech", EngineMode::Custom, SttProvider::Groq, RewriteLevel::Raw, "off",
       TrayIconMode::Cloud},
      {"custom unknown model", EngineMode::Custom, SttProvider::Parakeet, RewriteLevel::Organize,
       "openai:nope", TrayIconMode::OnDevice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserSettings s = with_mode(c.mode);
    s.provider.stt_provider = c.stored_stt;
    s.output.rewrite_level = c.level;
    s.provider.offline_llm = s.provider.custom_llm = c.model;
    EXPECT_EQ(speech_in_cloud(s), c.mode == EngineMode::Online ||
                                      (c.mode == EngineMode::Custom && settings::is_cloud_stt(c.stored_stt)));
    EXPECT_EQ(tray_icon_mode(s), c.expected);
  }
}

TEST(PresetTest, LiveTranslationPreviewsOnlyWithAStreamingEngine) {
  using local_stt::Engine;
  using model_state::ModelState;
  struct Case {
    const char* name;
    SttProvider provider;  // custom mode, as stored
    std::vector<std::pair<Engine, ModelState>> states;
    std::optional<local_stt::LiveEngine> expected;
  };
  const std::vector<Case> cases = {
      {"cloud", SttProvider::OpenAi, {{Engine::Zipformer, ModelState::ready()}}, std::nullopt},
      {"streaming engine previews itself",
       SttProvider::Nemotron,
       {},
       local_stt::LiveEngine{Engine::Nemotron, false}},
      {"offline engine borrows zipformer",
       SttProvider::Qwen3Asr,
       {{Engine::Zipformer, ModelState::downloaded()}, {Engine::Sensevoice, ModelState::ready()}},
       local_stt::LiveEngine{Engine::Zipformer, true}},
      {"borrowed sensevoice is not streaming",
       SttProvider::Whisper,
       {{Engine::Sensevoice, ModelState::ready()}},
       std::nullopt},
      {"nothing to borrow", SttProvider::Parakeet, {}, std::nullopt},
      {"sensevoice previews itself but does not stream", SttProvider::SenseVoice, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    local_stt::Registry registry;
    for (const auto& [engine, state] : c.states) registry.set_state(engine, state);
    UserSettings s = with_mode(EngineMode::Custom);
    s.provider.stt_provider = c.provider;
    EXPECT_EQ(live_translation_engine(s, registry), c.expected);
  }
}

TEST(EngineLabelsTest, SpeechAndModelLabelsFollowThePresetRules) {
  using local_llm::LlmVariant;
  struct Case {
    const char* name;
    EngineMode mode;
    SttProvider stored_stt;
    std::string offline_engine;
    std::string model;  // put into the text model key of the mode
    std::optional<LlmVariant> loaded;
    translate::EngineLabels expected;
  };
  const std::vector<Case> cases = {
      {"defaults",
       EngineMode::Online,
       SttProvider::OpenAi,
       "",
       "groq:openai/gpt-oss-20b",
       std::nullopt,
       {"OpenAI Whisper", "groq:openai/gpt-oss-20b"}},
      {"openai model name alone",
       EngineMode::Online,
       SttProvider::OpenAi,
       "",
       "openai:gpt-4o-mini",
       std::nullopt,
       {"OpenAI Whisper", "gpt-4o-mini"}},
      {"offline zipformer means qwen3asr",
       EngineMode::Offline,
       SttProvider::OpenAi,
       "zipformer",
       "qwen35_2b",
       std::nullopt,
       {"Qwen3-ASR", "Qwen3.5-2B"}},
      {"offline whisper, variant id wins over the loaded one",
       EngineMode::Offline,
       SttProvider::OpenAi,
       "whisper",
       "qwen3_06b",
       LlmVariant::Qwen35_4b,
       {"Whisper Turbo", "Qwen3-0.6B"}},
      {"custom local with a loaded variant",
       EngineMode::Custom,
       SttProvider::Zipformer,
       "",
       "local",
       LlmVariant::Qwen3_17b,
       {"Zipformer zh-en", "Qwen3-1.7B"}},
      {"custom local with nothing loaded",
       EngineMode::Custom,
       SttProvider::FunAsr,
       "",
       "local",
       std::nullopt,
       {"Fun-ASR Nano", "Local LLM"}},
      {"custom groq speech, no model",
       EngineMode::Custom,
       SttProvider::Groq,
       "",
       "off",
       std::nullopt,
       {"OpenAI Whisper", "gpt-4.1-mini"}},
      {"unknown model id",
       EngineMode::Custom,
       SttProvider::SenseVoice,
       "",
       "openai:nope",
       std::nullopt,
       {"SenseVoice", "gpt-4.1-mini"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UserSettings s = with_mode(c.mode);
    s.provider.stt_provider = c.stored_stt;
    s.provider.offline_stt_engine = c.offline_engine;
    s.provider.online_text_model = s.provider.offline_llm = s.provider.custom_llm = c.model;
    s.translate.model = "gpt-4.1-mini";
    EXPECT_EQ(translate::effective_engine_labels(s, c.loaded), c.expected);
  }
}

TEST(EngineLabelsTest, TheLoadedVariantIsAskedOnlyForLocal) {
  int asked = 0;
  services::Hooks hooks;
  hooks.loaded_local_variant = [&]() -> std::optional<local_llm::LlmVariant> {
    ++asked;
    return local_llm::LlmVariant::Qwen35_08b;
  };
  services::install_hooks(std::move(hooks));
  UserSettings s = with_mode(EngineMode::Custom);
  s.provider.custom_llm = "local";
  EXPECT_EQ(translate::effective_engine_labels(s).model, "Qwen3.5-0.8B");
  s.provider.custom_llm = "openai:gpt-4o-mini";
  EXPECT_EQ(translate::effective_engine_labels(s).model, "gpt-4o-mini");
  EXPECT_EQ(asked, 1);
  services::reset_hooks_for_tests();
  s.provider.custom_llm = "local";
  EXPECT_EQ(translate::effective_engine_labels(s).model, "Local LLM");
}

}  // namespace
}  // namespace preset
