#include "application/commands/commands.hpp"

#include "application/commands/capture_permission_commands.hpp"
#include "application/commands/correction_review_commands.hpp"
#include "application/commands/dictation_commands.hpp"
#include "application/commands/force_reset.hpp"
#include "application/commands/learning_commands.hpp"
#include "application/commands/local_llm_commands.hpp"
#include "application/commands/overlay_commands.hpp"
#include "application/commands/own_commands.hpp"
#include "application/commands/permission_commands.hpp"
#include "application/commands/settings_commands.hpp"
#include "application/commands/shortcut_capture_commands.hpp"
#include "application/commands/speech_install_commands.hpp"
#include "application/commands/stt_commands.hpp"
#include "application/commands/translate_session_commands.hpp"
#include "application/commands/translate_store_commands.hpp"
#include "application/commands/translate_window_commands.hpp"
#include "application/commands/undo_rewrite_commands.hpp"
#include "application/commands/window_commands.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/state/history.hpp"
#include "polish/hardware/hardware.hpp"
#include "voxquill/build_stamp.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/quoted.hpp"

#include <atomic>
#include <exception>

namespace commands {

Context process_context(state::SharedRuntimeState state, std::string window) {
  Context c;
  c.app = app::app_handle();
  c.state = std::move(state);
  c.window = std::move(window);
  c.platform = platform::current();
  c.env = cloud_keys::key_env;  // the keys start-up took out of the environment, and the .env files' keys
  return c;
}

Answer answer_null() { return vq::json::Value(nullptr); }
Answer answer(vq::json::Value value) { return value; }
Answer reject(const vq::Error& error) { return vq::unexpected(vq::json::Value(error.display())); }
Answer reject(std::string text) { return vq::unexpected(vq::json::Value(std::move(text))); }

Windows window_of(std::string_view label) {
  if (label == "main") return MAIN;
  if (label == "overlay") return OVERLAY;
  if (label == "translate") return TRANSLATE;
  if (label == "notice") return NOTICE;
  return 0;
}

std::vector<std::string_view> window_labels(Windows windows) {
  std::vector<std::string_view> out;
  for (std::string_view label : {"main", "overlay", "translate", "notice"})
    if (windows & window_of(label)) out.push_back(label);
  return out;
}

std::string unknown_command(std::string_view name) {
  return "unknown command `" + vq::quoted_prefix(name) + "`";
}
std::string not_in_window(std::string_view name, std::string_view window) {
  return "command `" + std::string(name) + "` is not available in window `" + vq::quoted_prefix(window) + "`";
}
std::string registered_twice(std::string_view name) {
  return "command `" + std::string(name) + "` is registered twice";
}
std::string not_built(std::string_view name) {
  return "command `" + std::string(name) + "` is not available in this version";
}

vq::Result<void> Args::read(const std::vector<Param>& params) {
  declared_ = true;
  slots_.clear();
  slots_.reserve(params.size());
  for (const Param& p : params) {
    const vq::json::Value* v = find(p.key);
    if (!v || (p.optional && v->is_null())) {
      if (!p.optional) return vq::fail(missing(p.key));
      slots_.push_back(Slot{p.key, std::any()});
      continue;
    }
    auto value = p.read(*v);
    if (!value) return vq::fail(invalid(p.key, value.error()));
    slots_.push_back(Slot{p.key, std::move(*value)});
  }
  return {};
}

const vq::json::Value* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

vq::Error Args::missing(std::string_view key) const {
  return vq::Error("command `" + std::string(command_) + "` is missing the argument `" + std::string(key) +
                   "`");
}

vq::Error Args::invalid(std::string_view key, const vq::Error& why) const {
  return vq::Error("invalid argument `" + std::string(key) + "` of command `" + std::string(command_) +
                   "`: " + why.message());
}

vq::Error Args::undeclared(std::string_view key) const {
  return vq::Error("argument `" + std::string(key) + "` of command `" + std::string(command_) +
                   "` is not declared");
}

vq::Error Args::mistaken(std::string_view key) const {
  return vq::Error("argument `" + std::string(key) + "` of command `" + std::string(command_) +
                   "` is asked for with another type than it is declared with");
}

struct Responder::Channel {
  explicit Channel(std::function<void(Answer)> r) : reply(std::move(r)) {}
  ~Channel() {
    if (!done.exchange(true)) send(reject(std::string(NO_ANSWER)));
  }
  void send(Answer a) {
    try {
      reply(std::move(a));
    } catch (...) {
      // The framework's channel is gone; nobody is left to answer.
    }
  }
  std::function<void(Answer)> reply;
  std::atomic<bool> done{false};
};

Responder::Responder(std::function<void(Answer)> reply)
    : channel_(std::make_shared<Channel>(std::move(reply))) {}

void Responder::operator()(Answer answer) const {
  if (!channel_->done.exchange(true)) channel_->send(std::move(answer));
}

bool Responder::answered() const { return channel_->done.load(); }

bool CommandTable::insert(std::string name, Mode mode, Handler handler, DeferredHandler deferred) {
  if (name.empty() || (!handler && !deferred)) return false;
  if (auto it = entries_.find(name); it != entries_.end()) {
    faults_.push_back(registered_twice(name));
    return false;
  }
  Declaration declaration;
  const Declaration* d = declaration_of(name);
  if (d) {
    declaration = *d;
    if (d->mode != mode)
      faults_.push_back("command `" + name + "` is registered with another mode than it is declared with");
  } else {
    declaration.mode = mode;
  }
  return entries_
      .emplace(std::move(name),
               Entry{std::move(declaration), std::move(handler), std::move(deferred), d != nullptr})
      .second;
}

bool CommandTable::add(std::string name, Mode mode, Handler handler) {
  return insert(std::move(name), mode, std::move(handler), {});
}

bool CommandTable::add_deferred(std::string name, Mode mode, DeferredHandler handler) {
  return insert(std::move(name), mode, {}, std::move(handler));
}

bool CommandTable::add(Declaration declaration, Handler handler) {
  std::string name(declaration.name);
  if (name.empty() || !handler) return false;
  if (entries_.count(name)) {
    faults_.push_back(registered_twice(name));
    return false;
  }
  return entries_.emplace(std::move(name), Entry{std::move(declaration), std::move(handler), {}}).second;
}

void CommandTable::declare_the_rest() {
  for (const Declaration& d : declarations()) {
    if (!entries_.count(d.name)) entries_.emplace(std::string(d.name), Entry{d, {}, {}});
  }
}

vq::Result<void> CommandTable::check() const {
  if (!faults_.empty()) return vq::fail(faults_.front());
  return {};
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

namespace {

std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

// A value nested two levels at most (a scalar, or an object or array of scalars): the depth guard need not
// walk it. Most calls carry no arguments or only strings and numbers.
bool shallow(const vq::json::Value& v) {
  if (!v.is_structured()) return true;
  for (const auto& child : v)
    if (child.is_structured()) return false;
  return true;
}

void log_thrown(std::string_view name, std::exception_ptr e) {
  vq::diag::line("command", "`" + std::string(name) + "` failed: " + what_of(e));
}

// Arguments, window, then the body of one call named `name`; `reply` answers it once.
template <class Reply>
void run_call(std::string_view name, const CommandTable::Entry& entry, const CommandMessage& message,
              Reply&& reply) {
  const Declaration& d = entry.declaration;
  std::optional<Answer> answer;
  try {
    Args args(name, message.args);
    vq::Result<void> read;
    if (entry.declared) read = args.read(d.params);
    if (!read) {
      answer = reject(read.error());
    } else if (!(d.windows & window_of(message.context.window))) {
      answer =
          reject(d.refusal.empty() ? not_in_window(name, message.context.window) : std::string(d.refusal));
    } else if (!entry.has_body()) {
      answer = reject(not_built(name));
    } else if (entry.handler) {
      answer = entry.handler(message.context, args);
    } else if constexpr (std::is_same_v<std::decay_t<Reply>, Responder>) {
      entry.deferred(message.context, args, reply);
    }
  } catch (...) {
    log_thrown(name, std::current_exception());
    answer = reject(std::string(INTERNAL_ERROR));
  }
  if (answer) reply(std::move(*answer));
}

}  // namespace

bool dispatch_command(const CommandTable& table, CommandMessage message, const Spawner& spawn) {
  auto found = table.entries().find(message.name);
  if (found == table.entries().end()) return false;
  const std::string_view name = found->first;
  const CommandTable::Entry* entry = &found->second;
  // Arguments nested beyond any record of ours are refused before a handler or a codec walks them.
  if (!shallow(message.args) && vq::json::nested_deeper_than(message.args)) {
    message.reply(reject("invalid arguments of command `" + message.name + "`: nested deeper than " +
                         std::to_string(vq::json::MAX_DEPTH) + " levels"));
    return true;
  }
  if (entry->declaration.mode == Mode::Sync && !entry->deferred) {
    // The common case answers straight through the framework's channel, without a shared one.
    run_call(name, *entry, message, [&](Answer a) { message.reply(std::move(a)); });
    return true;
  }
  Responder responder(std::move(message.reply));
  message.reply = nullptr;
  // The table outlives every call it answers: the task keeps only its entry's address.
  auto call = [name, entry, message = std::move(message), responder] {
    run_call(name, *entry, message, responder);
  };
  if (entry->declaration.mode == Mode::Async && spawn) {
    try {
      spawn(std::move(call));
    } catch (...) {
      // The runtime refused the task: the responder goes with it and answers.
      log_thrown(name, std::current_exception());
    }
  } else {
    call();
  }
  return true;
}

Spawner process_spawner() {
  static runtime::BlockingPool* pool = new runtime::BlockingPool(16, runtime::real_clock(), "commands");
  return [](std::function<void()> work) {
    // The call answers through its responder; the job's own future is not needed.
    (void)pool->spawn_blocking(std::move(work));
  };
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
  // The write of settings.json and its syncs run on the settings writer, not on the window thread; the call
  // answers once they are done (set_config below too).
  t.add_deferred("save_settings", Mode::Sync, [](const Context& c, const Args& a, Responder respond) {
    auto incoming = a.take<settings::UserSettings>("settings");
    if (!incoming) return respond(reject(incoming.error()));
    auto runtime = runtime_of(c);
    if (!runtime) return respond(reject(runtime.error()));
    settings::save_settings_on(
        settings_env(c, **runtime), std::move(*incoming), settings::settings_writer(),
        [respond, keep = c.state](vq::Result<void> saved) { respond(answer_result(saved)); });
  });
  t.add("get_config", Mode::Sync, [](const Context& c, const Args&) -> Answer {
    auto runtime = runtime_of(c);
    if (!runtime) return reject(runtime.error());
    return answer(vq::json::write(settings::get_config(**runtime)));
  });
  t.add_deferred("set_config", Mode::Sync, [](const Context& c, const Args& a, Responder respond) {
    auto config = a.take<settings::AppConfig>("config");
    if (!config) return respond(reject(config.error()));
    auto runtime = runtime_of(c);
    if (!runtime) return respond(reject(runtime.error()));
    settings::set_config_on(
        settings_env(c, **runtime), *config, settings::settings_writer(),
        [respond, keep = c.state](vq::Result<void> saved) { respond(answer_result(saved)); });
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
    // The settings page asks for 24; a huge n would hold the main thread for seconds.
    constexpr uint64_t MAX_SAMPLE = 1000;
    if (*n > MAX_SAMPLE)
      return reject("n of lexicon_sample may be at most " + std::to_string(MAX_SAMPLE) + ", not " +
                    std::to_string(*n));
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
  // ---- live translation's switch and start error ----
  add_translate_session_commands(table);
  // ---- the command layer's own: flags, the translation pause, small readers ----
  add_own_commands(table);
  // ---- the overlay's force reset ----
  add_force_reset_command(table);
  // ---- the notice card and the main window ----
  add_notice_commands(table);
  add_main_window_commands(table);
  // ---- the translation window: its layout, spoken output and hide ----
  add_translate_window_commands(table);
  // ---- the overlay panel: its size and its clickable region ----
  add_overlay_panel_commands(table);
  // What later parts of the program owe: declared, answered with `not_built` until their bodies come.
  table.declare_the_rest();
  return table;
}

vq::Result<CommandTable> checked_command_table() {
  CommandTable table = default_command_table();
  VQ_TRY_VOID(table.check());
  return table;
}

}  // namespace commands
