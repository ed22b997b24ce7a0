#include "application/commands/stt_commands.hpp"

#include <exception>

#include "dictation/dictation_pipeline/stt_state.hpp"
#include "persist/model_state/model_state.hpp"
#include "polish/preset/preset.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "voxquill/quoted.hpp"

namespace commands {
namespace {

using local_stt::Engine;
using model_state::ModelState;

vq::Result<Engine> engine_arg(const Args& a) {
  VQ_TRY(id, a.get<std::string>("engine"));
  auto engine = Engine::from_id(id);
  if (!engine) return vq::fail(unknown_stt_engine(id));
  return *engine;
}

std::string engine_label(settings::SttProvider provider) {
  auto engine = Engine::of_provider(provider);
  return engine ? std::string(engine->label()) : std::string();
}

Answer load_engine(const SttCommandEnv& env, const Context& c, Engine engine) {
  const ModelState::Kind kind = env.registry->status(engine).kind;
  if (kind == ModelState::Kind::Loading || kind == ModelState::Kind::Ready) return answer_null();
  env.registry->set_state(engine, ModelState::loading());
  dictation_pipeline::emit_stt_state(c.app, *env.registry, engine);

  const app::AppHandle* handle = c.app;
  auto job = env.pool->spawn_blocking([load = env.load, handle, engine] { return load(handle, engine); });
  std::optional<vq::Result<void>> loaded;
  // A job that gives no result ends in the failed state, never left loading.
  const auto job_failed = [&](std::string why) {
    const std::string message = "model loading task failed: " + why;
    env.registry->set_state(engine, ModelState::error(message));
    dictation_pipeline::emit_stt_state(c.app, *env.registry, engine);
    return reject(message);
  };
  try {
    loaded = job.wait();
  } catch (const std::exception& e) {
    return job_failed(e.what());
  } catch (...) {
    return job_failed("the loading job ended abnormally");
  }
  if (!loaded) return job_failed("the loading job gave no result");

  dictation_pipeline::emit_stt_state(c.app, *env.registry, engine);
  if (!*loaded) return reject(loaded->error().message());
  return answer_null();
}

Answer remove_engine(const SttCommandEnv& env, const Context& c, Engine engine) {
  auto removed = env.registry->remove_model(c.app, engine);
  // Only the outermost message: the folder path and the system's reason stay in the log.
  if (!removed) return reject(removed.error().chain().back());
  env.registry->set_state(engine, ModelState::not_installed());
  dictation_pipeline::emit_stt_state(c.app, *env.registry, engine);
  return answer_null();
}

}  // namespace

SttCommandEnv SttCommandEnv::process() {
  return SttCommandEnv{&local_stt::registry(), &runtime::blocking_pool(),
                       [](const app::AppHandle* handle, Engine engine) {
                         return local_stt::registry().load_model(handle, engine);
                       }};
}

std::string unknown_stt_engine(std::string_view id) { return "unknown stt engine: " + vq::quoted_prefix(id); }

std::string active_stt_model(const settings::UserSettings& s) {
  switch (s.provider.mode) {
    case settings::EngineMode::Online:
      return s.provider.online_stt_model;
    case settings::EngineMode::Offline:
      return engine_label(preset::offline_stt(s.provider.offline_stt_engine));
    case settings::EngineMode::Custom:
      if (settings::is_cloud_stt(s.provider.stt_provider)) return s.provider.online_stt_model;
      return engine_label(s.provider.stt_provider);
  }
  return s.provider.online_stt_model;
}

void add_stt_engine_commands(CommandTable& t, SttCommandEnv env) {
  t.add("stt_engine_load", Mode::Async, [env](const Context& c, const Args& a) -> Answer {
    auto engine = engine_arg(a);
    if (!engine) return reject(engine.error());
    return load_engine(env, c, *engine);
  });
  t.add("stt_engine_check", Mode::Sync, [env](const Context& c, const Args& a) -> Answer {
    auto engine = engine_arg(a);
    if (!engine) return reject(engine.error());
    return answer(model_state::to_json(env.registry->check_model(c.app, *engine)));
  });
  t.add("stt_engine_status", Mode::Sync, [env](const Context&, const Args& a) -> Answer {
    auto engine = engine_arg(a);
    if (!engine) return reject(engine.error());
    return answer(model_state::to_json(env.registry->status(*engine)));
  });
  t.add("stt_engine_remove", Mode::Async, [env](const Context& c, const Args& a) -> Answer {
    auto engine = engine_arg(a);
    if (!engine) return reject(engine.error());
    return remove_engine(env, c, *engine);
  });
  t.add("active_stt_model", Mode::Sync, [](const Context& c, const Args&) {
    return answer(vq::json::Value(
        c.settings->read([](const settings::UserSettings& s) { return active_stt_model(s); })));
  });
}

}  // namespace commands
