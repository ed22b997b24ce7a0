// The command handler: the one entry through which the web front end's named commands reach the back end.
// A table maps each command name (exact, case-sensitive) to its handler and its mode; `dispatch_command`
// finds the command, lets the handler read its arguments by name, and answers the call exactly once with a
// JSON value, or rejects it with a JSON value (the handler's error text or code). Subsystems add their
// commands to the table with `CommandTable::add`; `default_command_table` holds every command built so far.
//
// Arguments come as one JSON object whose keys are the argument names. Handlers read them through `Args`,
// with the reader of each argument's type; a missing key (other than an optional one) or a value of the
// wrong type rejects the call before the handler does anything, with a text that names the command and the
// argument ("invalid argument `settings` of command `save_settings`: audio: missing field `minVoiceMs`").
// Arguments nested more than vq::json::MAX_DEPTH levels deep are rejected before any handler runs.
//
// Thread rules: the framework calls `dispatch_command` on the main thread, one message at a time. A
// synchronous command runs to its end there; an asynchronous one is handed to the spawner (the async
// runtime's pool) and answers from there. The handler layer keeps no state and takes no lock of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/app/paths.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/platform.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace commands {

// The parameters a handler gets from the framework rather than from the JSON arguments.
struct Context {
  const app::AppHandle* app = nullptr;     // nothing before start-up stored it
  state::SharedRuntimeState state;         // the one runtime state
  std::string window = "main";             // label of the calling window
  platform::Platform* platform = nullptr;  // the desktop roles (keychain, login item, ...)
  settings::SettingsHolder* settings = &settings::USER_SETTINGS;
  paths::EnvLookup env = paths::process_env;  // the environment (fallback API keys)
};

// The process's context for a call from `window`: the stored handle, the installed platform, the settings
// holder and the environment of the process.
Context process_context(state::SharedRuntimeState state, std::string window);

// The answer to one call: a value, or the rejection's value.
using Answer = vq::Expected<vq::json::Value, vq::json::Value>;

Answer answer_null();
Answer answer(vq::json::Value value);
// Rejects with the error as the front end receives it: its shared code ("emptyCloudKey") or its message.
Answer reject(const vq::Error& error);
Answer reject(std::string text);

// A handler's result as the answer: the value's JSON form (null for void), or the rejection.
template <class T>
Answer answer_result(const vq::Result<T>& r) {
  if (!r) return reject(r.error());
  if constexpr (std::is_void_v<T>) {
    return answer_null();
  } else {
    return answer(vq::json::write(*r));
  }
}

// The JSON arguments of one call, read by name.
class Args {
 public:
  // Reads from `args`, which must outlive the reader.
  Args(std::string_view command, const vq::json::Value& args) : command_(command), args_(args) {}
  Args(std::string_view command, vq::json::Value&& args) = delete;

  // A required argument read with the codec of T (strings, booleans, numbers, integers, lists, records).
  template <class T>
  vq::Result<T> get(std::string_view key) const {
    const vq::json::Value* v = find(key);
    if (!v) return vq::fail(missing(key));
    auto r = vq::json::read<T>(*v);
    if (!r) return vq::fail(invalid(key, r.error()));
    return r;
  }

  // An optional argument: a missing key and null both mean absent.
  template <class T>
  vq::Result<std::optional<T>> optional(std::string_view key) const {
    const vq::json::Value* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto r = vq::json::read<T>(*v);
    if (!r) return vq::fail(invalid(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  std::string_view command() const { return command_; }

 private:
  const vq::json::Value* find(std::string_view key) const;
  vq::Error missing(std::string_view key) const;
  vq::Error invalid(std::string_view key, const vq::Error& why) const;

  std::string command_;
  const vq::json::Value& args_;
};

enum class Mode { Sync, Async };

using Handler = std::function<Answer(const Context&, const Args&)>;

class CommandTable {
 public:
  struct Entry {
    Mode mode = Mode::Sync;
    Handler handler;
  };

  // Adds a command; a name that is already taken (or empty) is refused and false returned.
  bool add(std::string name, Mode mode, Handler handler);
  // The command with exactly this name, if any.
  const Entry* find(std::string_view name) const;
  size_t size() const { return entries_.size(); }
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// Runs work on the async runtime (a thread pool); the work answers the call when it ends.
using Spawner = std::function<void(std::function<void()>)>;

struct CommandMessage {
  std::string name;
  vq::json::Value args;  // a JSON object (anything else holds no arguments)
  Context context;
  std::function<void(Answer)> reply;  // called exactly once
};

// Finds the command and runs it: a synchronous one at once on this thread, an asynchronous one through
// `spawn` (on this thread when no spawner is given). Returns false, without answering, for an unknown name
// (the framework then rejects the call with its own not-found error).
bool dispatch_command(const CommandTable& table, CommandMessage message, const Spawner& spawn = {});

// The commands of the settings, runtime state, history, cloud keys, hardware, lexicon and build stamp:
// get_settings, save_settings, get_config, set_config, get_logs, get_activities, get_daily_stats,
// cloud_key_set, cloud_key_delete, cloud_key_status, openai_key_present, get_system_specs, lexicon_lookup,
// lexicon_sample, lexicon_status, get_build_stamp.
void add_settings_and_state_commands(CommandTable& table);

// Every command built so far.
CommandTable default_command_table();

}  // namespace commands
