#include "application/commands/commands.hpp"

#include "application/commands/capture_permission_commands.hpp"
#include "application/commands/correction_review_commands.hpp"
#include "application/commands/dictation_commands.hpp"
#include "application/commands/learning_commands.hpp"
#include "application/commands/local_llm_commands.hpp"
#include "application/commands/permission_commands.hpp"
#include "application/commands/settings_commands.hpp"
#include "application/commands/shortcut_capture_commands.hpp"
#include "application/commands/speech_install_commands.hpp"
#include "application/commands/stt_commands.hpp"
#include "application/commands/translate_store_commands.hpp"
#include "application/commands/undo_rewrite_commands.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/state/history.hpp"
#include "polish/hardware/hardware.hpp"
#include "voxquill/build_stamp.hpp"
#include "voxquill/lexicon.hpp"

namespace commands {

Context process_context(state::SharedRuntimeState state, std::string window) {
  Context c;
  c.app = app::app_handle();
  c.state = std::move(state);
  c.window = std::move(window);
  c.platform = platform::current();
  return c;
}

Answer answer_null() { return vq::json::Value(nullptr); }
Answer answer(vq::json::Value value) { return value; }
Answer reject(const vq::Error& error) { return vq::unexpected(vq::json::Value(error.display())); }
Answer reject(std::string text) { return vq::unexpected(vq::json::Value(std::move(text))); }

const vq::json::Value* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

vq::Error Args::missing(std::string_view key) const {
  return vq::Error("command `" + command_ + "` is missing the argument `" + std::string(key) + "`");
}

vq::Error Args::invalid(std::string_view key, const vq::Error& why) const {
  return vq::Error("invalid argument `" + std::string(key) + "` of command `" + command_ +
                   "`: " + why.message());
}

bool CommandTable::add(std::string name, Mode mode, Handler handler) {
  if (name.empty() || !handler) return false;
  return entries_.emplace(std::move(name), Entry{mode, std::move(handler)}).second;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) out.push_back(name);
  return out;
}

bool dispatch_command(const CommandTable& table, CommandMessage message, const Spawner& spawn) {
  const CommandTable::Entry* entry = table.find(message.name);
  if (!entry) return false;
  // Arguments nested beyond any record of ours are refused before a handler or a codec walks them.
  if (vq::json::nested_deeper_than(message.args)) {
    message.reply(reject("invalid arguments of command `" + message.name + "`: nested deeper than " +
                         std::to_string(vq::json::MAX_DEPTH) + " levels"));
    return true;
  }
  auto run = [handler = entry->handler, message = std::move(message)] {
    const Args args(message.name, message.args);
    message.reply(handler(message.context, args));
  };
  if (entry->mode == Mode::Async && spawn) {
    spawn(std::move(run));
  } else {
    run();
  }
  return true;
}

namespace {

// The runtime state a command needs; present in a running system, so a missing one is the framework's fault.
vq::Result<state::SharedRuntime*> runtime_of(const Context& c) {
  if (!c.state) return vq::fail("the runtime state is not available");
  return c.state.get();
}

platform::SecretStore* secrets_of(const Context& c) {
  return c.platform ? &c.platform->secret_store() : nullptr;
}

settings::CommandEnv settings_env(const Context& c, state::SharedRuntime& runtime) {
  return settings::CommandEnv{*c.settings, runtime, c.app, c.platform};
}

}  // namespace

void add_settings_and_state_commands(CommandTable& t) {
  // ---- settings -------------------------------------------------------------------------------------
  t.add("get_settings", Mode::Sync, [](const Context& c, const Args&) {
    return answer(vq::json::write(settings::get_settings(*c.settings)));
  });
  t.add("save_settings", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto incoming = a.get<settings::UserSettings>("settings");
    if (!incoming) return reject(incoming.error());
    auto runtime = runtime_of(c);
    if (!runtime) return reject(runtime.error());
    return answer_result(settings::save_settings(settings_env(c, **runtime), std::move(*incoming)));
  });
  t.add("get_config", Mode::Sync, [](const Context& c, const Args&) -> Answer {
    auto runtime = runtime_of(c);
    if (!runtime) return reject(runtime.error());
    return answer(vq::json::write(settings::get_config(**runtime)));
  });
  t.add("set_config", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto config = a.get<settings::AppConfig>("config");
    if (!config) return reject(config.error());
    auto runtime = runtime_of(c);
    if (!runtime) return reject(runtime.error());
    return answer_result(settings::set_config(settings_env(c, **runtime), *config));
  });

  // ---- log and history ------------------------------------------------------------------------------
  t.add("get_logs", Mode::Sync, [](const Context& c, const Args&) -> Answer {
    auto runtime = runtime_of(c);
    if (!runtime) return reject(runtime.error());
    return answer(vq::json::write(state::get_logs(**runtime)));
  });
  t.add("get_activities", Mode::Sync, [](const Context& c, const Args&) -> Answer {
    auto runtime = runtime_of(c);
    if (!runtime) return reject(runtime.error());
    return answer(vq::json::write(state::get_activities(**runtime)));
  });
  t.add("get_daily_stats", Mode::Sync,
        [](const Context&, const Args&) { return answer(vq::json::write(state::get_daily_stats())); });

  // ---- cloud keys -----------------------------------------------------------------------------------
  t.add("cloud_key_set", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto provider = a.get<std::string>("provider");
    if (!provider) return reject(provider.error());
    auto key = a.get<std::string>("key");
    if (!key) return reject(key.error());
    return answer_result(cloud_keys::cloud_key_set(secrets_of(c), *provider, *key));
  });
  t.add("cloud_key_delete", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto provider = a.get<std::string>("provider");
    if (!provider) return reject(provider.error());
    return answer_result(cloud_keys::cloud_key_delete(secrets_of(c), *provider));
  });
  t.add("cloud_key_status", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto provider = a.get<std::string>("provider");
    if (!provider) return reject(provider.error());
    return answer(cloud_keys::cloud_key_status(secrets_of(c), c.env, *provider));
  });
  t.add("openai_key_present", Mode::Sync, [](const Context& c, const Args&) {
    return answer(cloud_keys::openai_key_present(secrets_of(c), c.env));
  });

  // ---- hardware -------------------------------------------------------------------------------------
  t.add("get_system_specs", Mode::Sync, [](const Context& c, const Args&) {
    std::optional<std::filesystem::path> folder;
    if (c.app) folder = c.app->data_dir;
    return answer(vq::json::write(hardware::detect(folder)));
  });

  // ---- lexicon and build stamp ----------------------------------------------------------------------
  t.add("lexicon_status", Mode::Sync,
        [](const Context&, const Args&) { return answer(vq::json::write(lexicon::status())); });
  t.add("lexicon_sample", Mode::Sync, [](const Context&, const Args& a) -> Answer {
    auto pack = a.get<std::string>("pack");
    if (!pack) return reject(pack.error());
    auto n = a.get<uint64_t>("n");
    if (!n) return reject(n.error());
    return answer(vq::json::write(lexicon::sample(*pack, *n)));
  });
  t.add("lexicon_lookup", Mode::Sync, [](const Context&, const Args& a) -> Answer {
    auto word = a.get<std::string>("word");
    if (!word) return reject(word.error());
    return answer(vq::json::write(lexicon::lookup(*word)));
  });
  t.add("get_build_stamp", Mode::Sync, [](const Context&, const Args&) { return answer(build_stamp()); });
}

CommandTable default_command_table() {
  CommandTable table;
  add_settings_and_state_commands(table);
  // Permissions.
  add_permission_commands(table);
  // Shortcut capture.
  add_shortcut_capture_commands(table);
  // The audio-capture permission (through the native bridge).
  add_capture_permission_commands(table);
  // Speech-model installation and cloud transcription.
  add_speech_install_commands(table);
  // ---- speech engines (load, check, status, remove, active model) ----
  add_stt_engine_commands(table);
  // ---- local text model ----
  add_local_llm_commands(table);
  // ---- correction review (the overlay's claim and answer) ----
  add_correction_review_commands(table);
  // ---- dictation control ----
  add_dictation_control_commands(table);
  // ---- undo of a rewrite (the notice card's copy of the raw text) ----
  add_undo_rewrite_commands(table);
  // ---- glossary and learning ledger ----
  add_learning_commands(table);
  // ---- stored translation sessions ----
  add_translate_store_commands(table);
  return table;
}

}  // namespace commands
