// The start-up steps that prepare the models: which speech provider and on-device engine the loaded
// settings dictate with, the check of every speech engine's files, the preload list with one loader thread
// per engine in it, and the check and loader thread of the local text model. Nothing here waits for a
// model: each load runs on its own thread, which ends after it.
// Thread rules: the checks and the thread starts run on the main thread during start-up; the loader bodies
// run on their own threads and touch only the model registries, the debug log and event emission.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "base/app/app_handle.hpp"
#include "persist/settings/user_settings.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"

namespace shell {

// The dictation's speech provider and the on-device engine behind it (none for the cloud providers).
struct DictationEngines {
  settings::SttProvider provider = settings::SttProvider::OpenAi;
  std::optional<local_stt::Engine> engine;
};
// Derived from a settings record (the one just loaded, before it is installed): online takes the cloud
// provider of the online model (an unknown model id counts as cloud), offline the preset's engine, custom
// the stored provider.
DictationEngines dictation_engines(const settings::UserSettings& s);

// The order in which start-up checks the engines' files.
inline constexpr std::array<local_stt::Engine::Value, local_stt::Engine::COUNT> MODEL_CHECK_ORDER{
    local_stt::Engine::Sensevoice, local_stt::Engine::Qwen3asr,   local_stt::Engine::Whisper,
    local_stt::Engine::Funasr,     local_stt::Engine::Paraformer, local_stt::Engine::Zipformer,
    local_stt::Engine::Nemotron,   local_stt::Engine::Parakeet,
};

using LiveEngineLookup = std::function<std::optional<local_stt::LiveEngine>(local_stt::Engine)>;
// The engines to load at start-up, at most two and distinct: the dictation's engine, then its live-preview
// engine when that is another one. Empty for a cloud provider.
std::vector<local_stt::Engine> preload_list(std::optional<local_stt::Engine> engine,
                                            const LiveEngineLookup& live);

// Records "downloaded" or "notInstalled" for every engine, in MODEL_CHECK_ORDER.
void check_speech_models(const app::AppHandle* handle);
// A loader thread's work: when the engine's model is downloaded, loads it unless its last load did not
// finish (a failure stays in its state) and reports the engine's new state; otherwise nothing happens.
void load_speech_model_if_downloaded(const app::AppHandle* handle, local_stt::Engine engine);
// The text-model loader's work: when the local text model is downloaded, loads it and emits its new state;
// otherwise nothing.
void load_text_model_if_downloaded(const app::AppHandle* handle);

}  // namespace shell
