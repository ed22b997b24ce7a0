// The text-model plan of a rewrite: whether a language model takes part in rewriting a dictation, which one
// (the text model id by engine mode, as stored), and whether it organizes rather than polishes. Read by the
// rewrite itself, the model prewarm, the recording session and the tray icon rule. Thread rules: pure;
// callers run it inside `with_settings`. It lives beside the preset rules it is built on; the dictation flow
// that reads it keeps its namespace.
#pragma once

#include <optional>
#include <string>

#include "persist/settings/user_settings.hpp"

namespace dictation_pipeline {

struct ModelPlan {
  std::string model_id;   // the text model id by mode, as stored
  bool organize = false;  // the rewrite level is organize

  bool operator==(const ModelPlan&) const = default;
};

// Nothing when `output.rewriteLevel` is raw, or when the text model id by mode (online `onlineTextModel`,
// offline `offlineLlm`, custom `customLlm`) means no model ("off", unknown ids); otherwise the plan.
std::optional<ModelPlan> model_plan(const settings::UserSettings& s);

}  // namespace dictation_pipeline
