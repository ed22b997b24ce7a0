#include "polish/preset/model_plan.hpp"

#include "polish/preset/preset.hpp"

namespace dictation_pipeline {

std::optional<ModelPlan> model_plan(const settings::UserSettings& s) {
  const settings::RewriteLevel level = s.output.rewrite_level;
  if (level == settings::RewriteLevel::Raw) return std::nullopt;
  std::string id = preset::polish_provider(s);
  if (preset::resolve_text_model(id).kind == preset::TextModel::Kind::None) return std::nullopt;
  return ModelPlan{std::move(id), level == settings::RewriteLevel::Organize};
}

}  // namespace dictation_pipeline
