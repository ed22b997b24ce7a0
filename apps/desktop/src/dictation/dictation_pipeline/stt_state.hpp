// The speech-engine state event of the models page: `voxquill://stt-engine-state` with
// {"engine": the engine id, "model": the engine's current model state}.
//
// Thread rules: callable from any thread; reads the engine registry under its read lock, then emits with no
// lock held.
#pragma once

#include <string_view>

#include "base/app/app_handle.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"
#include "voxquill/json.hpp"

namespace dictation_pipeline {

inline constexpr std::string_view STT_ENGINE_STATE_EVENT = "voxquill://stt-engine-state";

// The event's payload for the engine's state at this moment.
vq::json::Value stt_state_payload(local_stt::Engine engine);
// Emits it to every window through `handle` (nothing without a handle or emitter; a failed emit is ignored).
void emit_stt_state(const app::AppHandle* handle, local_stt::Engine engine);
// The same for the engine's state in the given registry.
vq::json::Value stt_state_payload(const local_stt::Registry& registry, local_stt::Engine engine);
void emit_stt_state(const app::AppHandle* handle, const local_stt::Registry& registry,
                    local_stt::Engine engine);

}  // namespace dictation_pipeline
