// The commands of speech-model installation and cloud transcription: `stt_engine_download` (installs an
// on-device engine's model, then loads it) and `online_stt_provider` (the provider of a cloud transcription
// model).
//
// `stt_engine_download` drives the engine's state around the install: downloading (progress 0, emitted),
// then downloaded and the load (loading, then ready or error, each emitted); it answers null, or rejects with
// the JSON form of a `ModelFailure`: other for an unknown engine id, the classified failure of the install
// (also written to standard error and set as the engine's error state), or load when the installed model
// does not load. A load that fails right after the install deletes the files that install put there, so the
// next download fetches them again. One download per engine runs at a time: a second call while one runs
// waits for it and shares its answer, changing no state and emitting nothing.
//
// Thread rules: `download_engine` blocks its caller for the whole install and load (the command runs on the
// async runtime's pool).
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "application/commands/commands.hpp"
#include "base/app/app_handle.hpp"
#include "speech/download_util/download.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/install.hpp"
#include "voxquill/result.hpp"

namespace commands {

struct EngineDownloadEnv {
  local_stt::InstallOptions install;
  // Loads the installed engine, driving and emitting its state (nothing: the registry's load, with loading
  // emitted before and the outcome after).
  std::function<vq::Result<void>(const app::AppHandle*, local_stt::Engine)> load;
};

// The whole command: nothing on success, else the failure it answers.
std::optional<download_util::ModelFailure> download_engine(const app::AppHandle* handle,
                                                           std::string_view engine_id,
                                                           const EngineDownloadEnv& env = {});

// stt_engine_download and online_stt_provider.
void add_speech_install_commands(CommandTable& table);

}  // namespace commands
