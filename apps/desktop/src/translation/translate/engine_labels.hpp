// The two display labels of a live-translation session: the speech engine and the translation model in
// effect. Both follow the preset rules (the dictation provider and the text model id by engine mode), so a
// session is labelled with what it really uses, not with the `translate` section's own engine keys.
//
// Thread rules: called under the settings lock. The one thing read besides the record is which local text
// model is loaded (for the id "local"), under that model's read lock. Cannot fail.
#pragma once

#include <optional>
#include <string>

#include "persist/settings/user_settings.hpp"
#include "polish/local_llm/variant.hpp"

namespace translate {

struct EngineLabels {
  std::string speech;  // "OpenAI Whisper" for both cloud providers, else the engine's label ("Qwen3-ASR")
  std::string model;   // "gpt-4o-mini", "groq:openai/gpt-oss-20b", "Qwen3.5-2B", "Local LLM", ...
  bool operator==(const EngineLabels&) const = default;
};

// The speech label of the dictation provider; the model label of the translation text model id: an OpenAI
// model's name alone, "groq:" and a Groq model's name, a local variant's display name, for "local" the
// loaded variant's display name or "Local LLM", and a copy of `translate.model` when the id means no model.
EngineLabels effective_engine_labels(const settings::UserSettings& s,
                                     std::optional<local_llm::LlmVariant> loaded_variant);
// The same with the variant loaded at this moment.
EngineLabels effective_engine_labels(const settings::UserSettings& s);

}  // namespace translate
