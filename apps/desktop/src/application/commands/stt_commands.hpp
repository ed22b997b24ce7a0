// The speech-engine commands of the models page: load an on-device engine (`stt_engine_load`), re-check or
// read its state (`stt_engine_check`, `stt_engine_status`), remove it (`stt_engine_remove`), and name the
// speech recognizer in effect (`active_stt_model`). Every command that names an engine takes the argument
// `engine` (its exact id); an unknown id answers "unknown stt engine: <id>". States are answered in their
// JSON form; `voxquill://stt-engine-state` goes out where a load or removal changes one.
//
// Thread rules: the load and the removal are asynchronous commands (the async runtime's pool); the load
// itself runs on a worker of the blocking pool and the command waits for it, so a second load of the same
// engine meanwhile answers at once (its state is loading). State reads and checks take the registry lock
// only briefly; `active_stt_model` reads the settings under their lock.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "application/commands/commands.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "persist/settings/user_settings.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"

namespace commands {

// What the speech-engine commands reach. `process()`: the process registry and blocking pool, loading with
// the registry's `load_model`.
struct SttCommandEnv {
  local_stt::Registry* registry;
  runtime::BlockingPool* pool;
  // Runs on a blocking worker; an exception it throws is the worker's failure.
  std::function<vq::Result<void>(const app::AppHandle*, local_stt::Engine)> load;

  static SttCommandEnv process();
};

// "unknown stt engine: <id>".
std::string unknown_stt_engine(std::string_view id);

// The display label of the speech recognizer in effect: online, `provider.onlineSttModel` as stored; offline,
// the label of the engine that the offline preset derives from `provider.offlineSttEngine`; custom, the
// cloud model for openai and groq, else the engine's label.
std::string active_stt_model(const settings::UserSettings& s);

// stt_engine_load, stt_engine_check, stt_engine_status, stt_engine_remove, active_stt_model.
void add_stt_engine_commands(CommandTable& table, SttCommandEnv env = SttCommandEnv::process());

}  // namespace commands
