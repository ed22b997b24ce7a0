#include "application/shell/setup_models.hpp"

#include "base/app/events.hpp"
#include "dictation/dictation_pipeline/stt_state.hpp"
#include "persist/model_state/model_state.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/preset/preset.hpp"

namespace shell {

DictationEngines dictation_engines(const settings::UserSettings& s) {
  DictationEngines d;
  d.provider = preset::dictation_stt(s);
  d.engine = local_stt::Engine::of_provider(d.provider);
  return d;
}

std::vector<local_stt::Engine> preload_list(std::optional<local_stt::Engine> engine,
                                            const LiveEngineLookup& live) {
  std::vector<local_stt::Engine> out;
  if (!engine) return out;
  out.push_back(*engine);
  if (auto l = live(*engine); l && l->engine != *engine) out.push_back(l->engine);
  return out;
}

void check_speech_models(const app::AppHandle* handle) {
  for (local_stt::Engine e : MODEL_CHECK_ORDER) (void)local_stt::check_model(handle, e);
}

void load_speech_model_if_downloaded(const app::AppHandle* handle, local_stt::Engine engine) {
  if (local_stt::status(engine).kind != model_state::ModelState::Kind::Downloaded) return;
  (void)local_stt::load_at_startup(handle, engine);
  dictation_pipeline::emit_stt_state(handle, engine);
}

void load_text_model_if_downloaded(const app::AppHandle* handle) {
  if (local_llm::status().kind != model_state::ModelState::Kind::Downloaded) return;
  (void)local_llm::load_model(handle);
  app::emit_to_all(handle, local_llm::LOCAL_LLM_STATE_EVENT, model_state::to_json(local_llm::status()));
}

}  // namespace shell
