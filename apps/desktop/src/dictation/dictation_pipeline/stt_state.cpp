#include "dictation/dictation_pipeline/stt_state.hpp"

#include "base/app/events.hpp"
#include "speech/local_stt/registry.hpp"

namespace dictation_pipeline {

vq::json::Value stt_state_payload(const local_stt::Registry& registry, local_stt::Engine engine) {
  vq::json::Value v = vq::json::Value::object();
  v["engine"] = std::string(engine.id());
  v["model"] = model_state::to_json(registry.status(engine));
  return v;
}

vq::json::Value stt_state_payload(local_stt::Engine engine) {
  return stt_state_payload(local_stt::registry(), engine);
}

void emit_stt_state(const app::AppHandle* handle, const local_stt::Registry& registry,
                    local_stt::Engine engine) {
  // Nobody to tell when the windows cannot be reached.
  (void)app::emit_to_all(handle, STT_ENGINE_STATE_EVENT, stt_state_payload(registry, engine));
}

void emit_stt_state(const app::AppHandle* handle, local_stt::Engine engine) {
  emit_stt_state(handle, local_stt::registry(), engine);
}

}  // namespace dictation_pipeline
