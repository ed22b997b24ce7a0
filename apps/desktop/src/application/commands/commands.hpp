// The command handler: the one entry through which the web front end's named commands reach the back end.
// Every command is declared once (command_list.cpp): its mode, its JSON parameters in the handler's order
// (key, type, optional) and the windows that may call it; the build writes the declarations to
// command-table.json for the front end's types. Subsystems add the bodies with `CommandTable::add`;
// `default_command_table` holds every body built so far and declares the rest (answered `not_built`).
//
// `dispatch_command` finds the command (exact, case-sensitive), refuses arguments nested more than
// vq::json::MAX_DEPTH levels deep, reads every declared parameter (a missing key other than an optional one,
// or a value of the wrong type, rejects the call with a text that names the command and the argument:
// "invalid argument `settings` of command `save_settings`: audio: missing field `minVoiceMs`"), refuses a
// window the command does not serve, and then runs the body. Each call is answered exactly once: a body that
// throws is answered "internal error", one that lets its responder go unanswered "command ended without an
// answer". A name taken twice is a fault that `check` reports and that stops start-up.
//
// Thread rules: the framework calls `dispatch_command` on the main thread, one message at a time. A
// synchronous command runs to its end there; an asynchronous one is handed to the spawner (the async
// runtime's pool) and answers from there. The handler layer keeps no state and takes no lock of its own.
#pragma once

#include <any>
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
#include "base/runtime/blocking_pool.hpp"
#include "dictation/dictation_flow/correction_review.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/shortcuts.hpp"
#include "persist/settings/user_settings.hpp"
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

// The windows a command serves, by label: "main", "overlay", "translate", "notice".
using Windows = uint8_t;
inline constexpr Windows MAIN = 1;
inline constexpr Windows OVERLAY = 2;
inline constexpr Windows TRANSLATE = 4;
inline constexpr Windows NOTICE = 8;
// The window of `label`; 0 for a label that names none of the four (it is served nothing).
Windows window_of(std::string_view label);
// The labels of `windows`, in the order main, overlay, translate, notice.
std::vector<std::string_view> window_labels(Windows windows);

// How a parameter's type is named in the command table the front end reads: the JSON kinds, or the name
// of the record's codec. A record passed to a command needs its name here.
template <class T>
struct ParamType;
template <>
struct ParamType<std::string> {
  static constexpr std::string_view name = "string";
};
template <>
struct ParamType<bool> {
  static constexpr std::string_view name = "boolean";
};
template <>
struct ParamType<double> {
  static constexpr std::string_view name = "number";
};
template <>
struct ParamType<uint64_t> {
  static constexpr std::string_view name = "integer";
};
template <>
struct ParamType<std::vector<std::string>> {
  static constexpr std::string_view name = "array";
};
template <>
struct ParamType<settings::UserSettings> {
  static constexpr std::string_view name = "UserSettings";
};
template <>
struct ParamType<settings::AppConfig> {
  static constexpr std::string_view name = "AppConfig";
};
template <>
struct ParamType<settings::DockRect> {
  static constexpr std::string_view name = "DockRect";
};
template <>
struct ParamType<dictation_pipeline::CorrectionReviewResolution> {
  static constexpr std::string_view name = "CorrectionReviewResolution";
};

// One JSON parameter of a command: its key, its type's name, whether it may be missing or null, and the
// reader that converts a present value (a failure is the reader's error).
struct Param {
  std::string key;
  std::string_view type;
  bool optional = false;
  std::function<vq::Result<std::any>(const vq::json::Value&)> read;
};

template <class T>
Param param(std::string key) {
  return Param{std::move(key), ParamType<T>::name, false,
               [](const vq::json::Value& v) -> vq::Result<std::any> {
                 auto r = vq::json::read<T>(v);
                 if (!r) return vq::fail(r.error());
                 return std::any(std::move(*r));
               }};
}
// A parameter that may be missing: a missing key and null both mean absent.
template <class T>
Param optional_param(std::string key) {
  Param p = param<T>(std::move(key));
  p.optional = true;
  return p;
}

// The JSON arguments of one call. `dispatch_command` reads every declared parameter before the body runs;
// the body then takes them by key with the type they were declared with. A key the command does not declare
// is read from the JSON arguments when asked for (the commands that tests make up on the spot).
class Args {
 public:
  // Reads from `args`; both it and `command` must outlive the reader.
  Args(std::string_view command, const vq::json::Value& args) : command_(command), args_(args) {}
  Args(std::string_view command, vq::json::Value&& args) = delete;

  // Reads the declared parameters in order; the first failure is the argument error of the call (a missing
  // required key, or a value its type's reader refuses), and nothing after it is read. After it, a key that
  // is not among `params` is refused to the body (what the body reads is what the table declares).
  vq::Result<void> read(const std::vector<Param>& params);

  // A required argument (a copy of the value read).
  template <class T>
  vq::Result<T> get(std::string_view key) const {
    if (const Slot* slot = slot_of(key)) {
      if (!slot->value.has_value()) return vq::fail(missing(key));
      const T* value = std::any_cast<T>(&slot->value);
      if (!value) return vq::fail(mistaken(key));
      return *value;
    }
    if (declared_) return vq::fail(undeclared(key));
    const vq::json::Value* v = find(key);
    if (!v) return vq::fail(missing(key));
    auto r = vq::json::read<T>(*v);
    if (!r) return vq::fail(invalid(key, r.error()));
    return r;
  }

  // A required argument moved out of the reader: for records, read once.
  template <class T>
  vq::Result<T> take(std::string_view key) const {
    if (const Slot* slot = slot_of(key)) {
      if (!slot->value.has_value()) return vq::fail(missing(key));
      T* value = std::any_cast<T>(&slot->value);
      if (!value) return vq::fail(mistaken(key));
      return std::move(*value);
    }
    return get<T>(key);
  }

  // An optional argument: a missing key and null both mean absent.
  template <class T>
  vq::Result<std::optional<T>> optional(std::string_view key) const {
    if (const Slot* slot = slot_of(key)) {
      if (!slot->value.has_value()) return std::optional<T>();
      const T* value = std::any_cast<T>(&slot->value);
      if (!value) return vq::fail(mistaken(key));
      return std::optional<T>(*value);
    }
    if (declared_) return vq::fail(undeclared(key));
    const vq::json::Value* v = find(key);
    if (!v || v->is_null()) return std::optional<T>();
    auto r = vq::json::read<T>(*v);
    if (!r) return vq::fail(invalid(key, r.error()));
    return std::optional<T>(std::move(*r));
  }

  std::string_view command() const { return command_; }

 private:
  struct Slot {
    std::string_view key;    // the declaration's key (the table outlives the call)
    mutable std::any value;  // empty: an optional argument that is absent
  };
  const Slot* slot_of(std::string_view key) const {
    for (const Slot& s : slots_)
      if (s.key == key) return &s;
    return nullptr;
  }
  const vq::json::Value* find(std::string_view key) const;
  vq::Error missing(std::string_view key) const;
  vq::Error invalid(std::string_view key, const vq::Error& why) const;
  vq::Error mistaken(std::string_view key) const;
  vq::Error undeclared(std::string_view key) const;

  std::string_view command_;  // the table's key, which outlives the call
  const vq::json::Value& args_;
  std::vector<Slot> slots_;
  bool declared_ = false;  // `read` ran: only the declared keys may be asked for
};

enum class Mode { Sync, Async };

// The answer channel of one call, shared by the copies a body hands on (to a completion, a thread). The
// first answer goes out; later ones are dropped. When the last copy goes without an answer, the call is
// rejected with "command ended without an answer".
class Responder {
 public:
  explicit Responder(std::function<void(Answer)> reply);
  void operator()(Answer answer) const;
  bool answered() const;

 private:
  struct Channel;
  std::shared_ptr<Channel> channel_;
};

// A body that answers with its return value.
using Handler = std::function<Answer(const Context&, const Args&)>;
// A body that answers through its responder, now or later (a completion that the system calls).
using DeferredHandler = std::function<void(const Context&, const Args&, Responder)>;

// What the table says of one command besides its body: its mode, its JSON parameters in the handler's
// order, the windows it serves and the text a caller from another window gets (empty: the general
// "command `x` is not available in window `y`").
struct Declaration {
  std::string_view name;
  Mode mode = Mode::Sync;
  std::vector<Param> params;
  Windows windows = MAIN;
  std::string_view refusal;
};

// Every command of the application, sorted by name (command_list.cpp).
const std::vector<Declaration>& declarations();
const Declaration* declaration_of(std::string_view name);

// The answer texts of the command layer itself.
std::string unknown_command(std::string_view name);
std::string not_in_window(std::string_view name, std::string_view window);
std::string registered_twice(std::string_view name);
inline constexpr std::string_view INTERNAL_ERROR = "internal error";
inline constexpr std::string_view NO_ANSWER = "command ended without an answer";

class CommandTable {
 public:
  struct Entry {
    Declaration declaration;
    Handler handler;  // one of the two bodies, or none: a body a later part of the program owes
    DeferredHandler deferred;
    // Declared (in the list or with `add(Declaration, ...)`): its body may read only the declared keys. A
    // made-up command reads its arguments from the JSON by name.
    bool declared = true;
    bool has_body() const { return handler || deferred; }
  };

  // Adds a command's body. A declared name takes its declaration (its mode must be the declared one); any
  // other name is a command of its own with no declared parameters that serves the main window. A name that
  // is already taken is refused, false returned and the fault kept for `check`.
  bool add(std::string name, Mode mode, Handler handler);
  bool add_deferred(std::string name, Mode mode, DeferredHandler handler);
  // A command of its own with its declaration (tests; a later subsystem's commands).
  bool add(Declaration declaration, Handler handler);
  // Adds every declared command that has no entry yet, without a body.
  void declare_the_rest();
  // The first fault of building the table: "command `x` is registered twice", or a mode that is not the
  // declared one.
  vq::Result<void> check() const;

  // The command with exactly this name, if any.
  const Entry* find(std::string_view name) const;
  size_t size() const { return entries_.size(); }
  std::vector<std::string> names() const;
  const std::map<std::string, Entry, std::less<>>& entries() const { return entries_; }

 private:
  bool insert(std::string name, Mode mode, Handler handler, DeferredHandler deferred);

  std::map<std::string, Entry, std::less<>> entries_;
  std::vector<std::string> faults_;
};

// Runs work on the async runtime (a thread pool); the work answers the call when it ends.
using Spawner = std::function<void(std::function<void()>)>;

struct CommandMessage {
  std::string name;
  vq::json::Value args;  // a JSON object (anything else holds no arguments)
  Context context;
  std::function<void(Answer)> reply;  // called exactly once
};

// Finds the command by its exact name and answers it exactly once: arguments nested too deep are refused;
// then every declared parameter is read (the first failure is the answer), the calling window is checked
// (a window the command does not serve is refused), and the body runs: a synchronous command at once on
// this thread, an asynchronous one (all of these steps) through `spawn` (on this thread when no spawner is
// given). A body that throws is answered "internal error"; one that lets its responder go unanswered,
// "command ended without an answer"; a command whose body is still owed, `not_built`. Returns false,
// without answering, for an unknown name (the framework then rejects the call with its own not-found error,
// `unknown_command`).
bool dispatch_command(const CommandTable& table, CommandMessage message, const Spawner& spawn = {});
// The async runtime of the running process: a pool of its own (16 workers), apart from the blocking pool
// that decodes speech and loads models, so that downloads and other long commands never hold up a
// transcription. Never destroyed.
Spawner process_spawner();
std::string not_built(std::string_view name);

// The declarations as the front end's build reads them: {"commands": [{"name", "mode": "sync" or "async",
// "params": [{"key", "type", "optional"}], "windows": [labels]}]}, sorted by name.
vq::json::Value declarations_json();
// The commands of `table` that have no body yet, sorted by name.
std::vector<std::string> owed_bodies(const CommandTable& table);

// The commands of the settings, runtime state, history, cloud keys, hardware, lexicon and build stamp:
// get_settings, save_settings, get_config, set_config, get_logs, get_activities, get_daily_stats,
// cloud_key_set, cloud_key_delete, cloud_key_status, openai_key_present, get_system_specs, lexicon_lookup,
// lexicon_sample, lexicon_status, get_build_stamp.
void add_settings_and_state_commands(CommandTable& table);

// Every command of the application: the bodies built so far and the declarations of the rest.
CommandTable default_command_table();
// The same, checked: a fault of building it (a name taken twice) is the error that stops start-up.
vq::Result<CommandTable> checked_command_table();

}  // namespace commands
