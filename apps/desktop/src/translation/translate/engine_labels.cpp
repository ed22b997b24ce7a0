#include "translation/translate/engine_labels.hpp"

#include "base/services/services.hpp"
#include "polish/preset/preset.hpp"

namespace translate {

EngineLabels effective_engine_labels(const settings::UserSettings& s,
                                     std::optional<local_llm::LlmVariant> loaded_variant) {
  EngineLabels labels;
  const auto engine = preset::engine_of(preset::dictation_stt(s));
  labels.speech = engine ? std::string(engine->label()) : std::string("OpenAI Whisper");

  const std::string id = preset::translation_provider(s);
  const preset::TextModel model = preset::resolve_text_model(id);
  switch (model.kind) {
    case preset::TextModel::Kind::None:
      labels.model = s.translate.model;
      break;
    case preset::TextModel::Kind::OpenAi:
      labels.model = model.model;
      break;
    case preset::TextModel::Kind::Groq:
      labels.model = "groq:" + model.model;
      break;
    case preset::TextModel::Kind::Local:
      if (auto variant = local_llm::LlmVariant::from_id(model.model)) {
        labels.model = std::string(variant->display_name());
      } else if (loaded_variant) {
        labels.model = std::string(loaded_variant->display_name());
      } else {
        labels.model = "Local LLM";
      }
      break;
  }
  return labels;
}

EngineLabels effective_engine_labels(const settings::UserSettings& s) {
  // Only "local" needs to know the loaded variant; the query takes the model's read lock.
  std::optional<local_llm::LlmVariant> loaded;
  if (preset::translation_provider(s) == "local") loaded = services::loaded_local_variant();
  return effective_engine_labels(s, loaded);
}

}  // namespace translate
