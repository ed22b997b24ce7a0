#include "polish/preset/preset.hpp"

#include "polish/local_llm/variant.hpp"
#include "polish/preset/model_plan.hpp"
#include "voxquill/cloud_stt.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/unicode.hpp"

namespace preset {

using settings::EngineMode;
using settings::SttProvider;

SttProvider offline_stt(std::string_view engine_id) {
  // zipformer is no offline dictation engine: it gives qwen3asr, like an unknown id.
  auto engine = local_stt::Engine::from_id(engine_id);
  if (!engine || *engine == local_stt::Engine::Zipformer) return SttProvider::Qwen3Asr;
  return engine->stt_provider();
}

SttProvider dictation_stt(const settings::UserSettings& s) {
  switch (s.provider.mode) {
    case EngineMode::Online: {
      auto model = cloud_stt::resolve(s.provider.online_stt_model);
      if (model && model->provider == CloudProvider::Groq) return SttProvider::Groq;
      return SttProvider::OpenAi;
    }
    case EngineMode::Offline:
      return offline_stt(s.provider.offline_stt_engine);
    case EngineMode::Custom:
      return s.provider.stt_provider;
  }
  return SttProvider::OpenAi;
}

std::string polish_provider(const settings::UserSettings& s) {
  switch (s.provider.mode) {
    case EngineMode::Online:
      return s.provider.online_text_model;
    case EngineMode::Offline:
      return s.provider.offline_llm;
    case EngineMode::Custom:
      return s.provider.custom_llm;
  }
  return s.provider.online_text_model;
}

std::string translation_provider(const settings::UserSettings& s) { return polish_provider(s); }

TextModel resolve_text_model(std::string_view id) {
  if (id == "off") return TextModel::none();
  if (id == "local") return TextModel::local("local");
  if (local_llm::LlmVariant::from_id(id)) return TextModel::local(std::string(id));
  auto entry = cloud_text::resolve(id);
  if (entry) {
    return entry->provider == CloudProvider::Groq ? TextModel::groq(std::move(entry->model))
                                                  : TextModel::open_ai(std::move(entry->model));
  }
  return TextModel::none();
}

bool speech_in_cloud(const settings::UserSettings& s) {
  switch (s.provider.mode) {
    case EngineMode::Online:
      return true;
    case EngineMode::Offline:
      return false;
    case EngineMode::Custom:
      return settings::is_cloud_stt(s.provider.stt_provider);
  }
  return true;
}

TrayIconMode tray_icon_mode(const settings::UserSettings& s) {
  if (speech_in_cloud(s)) return TrayIconMode::Cloud;
  const auto plan = dictation_pipeline::model_plan(s);
  if (plan && resolve_text_model(plan->model_id).is_cloud()) return TrayIconMode::Cloud;
  return TrayIconMode::OnDevice;
}

std::optional<local_stt::Engine> engine_of(SttProvider provider) {
  return local_stt::Engine::of_provider(provider);
}

std::optional<local_stt::LiveEngine> live_translation_engine(const settings::UserSettings& s,
                                                             const local_stt::Registry& registry) {
  const auto engine = engine_of(dictation_stt(s));
  if (!engine) return std::nullopt;
  const auto live = registry.live_engine(*engine);
  if (!live || !live->engine.is_streaming()) return std::nullopt;
  return live;
}

std::optional<local_stt::LiveEngine> live_translation_engine(const settings::UserSettings& s) {
  return live_translation_engine(s, local_stt::registry());
}

}  // namespace preset
