#include "application/commands/speech_install_commands.hpp"

#include <system_error>

#include "application/commands/speech_install_commands_testing.hpp"
#include "dictation/dictation_pipeline/stt_state.hpp"
#include "speech/cloud_stt/client.hpp"
#include "speech/download_util/single_flight.hpp"
#include "speech/local_stt/registry.hpp"
#include "voxquill/diag.hpp"

namespace commands {

namespace {

using download_util::ModelFailure;
using local_stt::Engine;
using Outcome = std::optional<ModelFailure>;

vq::Result<void> load_engine(const app::AppHandle* handle, Engine engine) {
  local_stt::set_state(engine, local_stt::ModelState::loading());
  dictation_pipeline::emit_stt_state(handle, engine);
  auto loaded = local_stt::load_model(handle, engine);
  dictation_pipeline::emit_stt_state(handle, engine);
  return loaded;
}

download_util::SingleFlight<Engine::Value, Outcome>& download_flights() {
  static download_util::SingleFlight<Engine::Value, Outcome> flights;
  return flights;
}

Outcome download_once(const app::AppHandle* handle, Engine engine, const EngineDownloadEnv& env) {
  local_stt::set_state(engine, local_stt::ModelState::downloading(0.0));
  dictation_pipeline::emit_stt_state(handle, engine);
  auto installed = local_stt::download_model(handle, engine, env.install);
  if (!installed) {
    const ModelFailure failure = ModelFailure::classify(installed.error());
    vq::diag::line("STT", "model download failed: " + installed.error().message());
    local_stt::set_state(engine, local_stt::ModelState::error(failure.text()));
    dictation_pipeline::emit_stt_state(handle, engine);
    return failure;
  }
  local_stt::set_state(engine, local_stt::ModelState::downloaded());
  dictation_pipeline::emit_stt_state(handle, engine);
  auto loaded = env.load ? env.load(handle, engine) : load_engine(handle, engine);
  if (!loaded) {
    // Files this install published that do not load would count as installed for ever: they go, so the
    // next download fetches them again. Only when the files are to blame: a load that failed for another
    // reason leaves a good model in place.
    if (!local_stt::blames_files(loaded.error())) return ModelFailure::load();
    for (const auto& file : installed->published) {
      std::error_code ec;
      std::filesystem::remove(file, ec);
    }
    return ModelFailure::load();
  }
  return std::nullopt;
}

}  // namespace

std::optional<ModelFailure> download_engine(const app::AppHandle* handle, std::string_view engine_id,
                                            const EngineDownloadEnv& env) {
  auto engine = Engine::from_id(engine_id);
  if (!engine) return ModelFailure::other();
  return download_flights().run(*engine, [&] { return download_once(handle, *engine, env); });
}

bool wait_for_download_joiners_for_tests(Engine engine, size_t n) {
  return download_flights().wait_for_joiners(engine, n);
}

void add_speech_install_commands(CommandTable& t) {
  t.add("stt_engine_download", Mode::Async, [](const Context& c, const Args& a) -> Answer {
    auto engine = a.get<std::string>("engine");
    if (!engine) return reject(engine.error());
    auto failure = download_engine(c.app, *engine);
    if (failure) return vq::unexpected(failure->to_json());
    return answer_null();
  });
  t.add("online_stt_provider", Mode::Sync, [](const Context&, const Args& a) -> Answer {
    auto model = a.get<std::string>("model");
    if (!model) return reject(model.error());
    return answer_result(cloud_stt::online_stt_provider(*model));
  });
}

}  // namespace commands
