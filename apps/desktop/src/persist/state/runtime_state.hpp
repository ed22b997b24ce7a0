// The runtime state: the one in-memory record that the dictation machinery, the command handler and the
// front end share — the dictation status, the stop flag and session generation of the current dictation, the
// audio settings in effect, the dictation history and the in-memory log (the newest 1000 lines).
//
// Thread rules: one instance per process, behind one mutex (`SharedRuntime`), held only for field updates
// and copies; every field is read and written only while it is held. `RuntimeState::log` is for code that
// already holds the lock (it changes the status in the same step and emits the events itself);
// `log_and_emit` takes the lock, logs, releases it and then sends the line to the front end. A thread that
// throws while holding the lock releases it, and the record stays usable.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/logging/logging.hpp"
#include "persist/settings/user_settings.hpp"
#include "persist/state/activity.hpp"
#include "voxquill/json.hpp"

namespace state {

inline constexpr std::string_view LOG_EVENT = "voxquill://log";
inline constexpr std::string_view STATUS_EVENT = "voxquill://status";

// The newest lines the log keeps, and how many `get_logs` returns.
inline constexpr size_t LOG_CAPACITY = 1000;
inline constexpr size_t GET_LOGS_LIMIT = 200;

enum class ListeningStatus : uint8_t { Idle = 0, Listening = 1, Processing = 2, Stopping = 3, Failed = 4 };

// JSON strings.
inline constexpr std::array<std::pair<ListeningStatus, std::string_view>, 5> LISTENING_STATUS_NAMES{{
    {ListeningStatus::Idle, "idle"},
    {ListeningStatus::Listening, "listening"},
    {ListeningStatus::Processing, "processing"},
    {ListeningStatus::Stopping, "stopping"},
    {ListeningStatus::Failed, "failed"},
}};

// The diagnostic form: "Idle", "Listening", ...
std::string_view diagnostic_name(ListeningStatus s);

using LogLevel = logging::Level;

struct LogEntry {
  uint64_t at = 0;  // ms since the Unix epoch; 0 for a clock before the epoch
  LogLevel level = LogLevel::Info;
  std::string message;
  bool operator==(const LogEntry&) const = default;
};

struct RuntimeState {
  std::deque<LogEntry> log_entries;       // oldest first, at most LOG_CAPACITY
  std::vector<ActivityEntry> activities;  // the history, newest first
  settings::AppConfig config;             // the audio settings in effect
  uint64_t session = 0;                   // the session generation
  bool stop = false;
  ListeningStatus status = ListeningStatus::Idle;
  std::optional<uint64_t> failure_overlay_gen;  // overlay generation showing a recording failure

  // Prints "[ms] INFO message" (or ERROR) to standard error, appends the entry and drops the oldest beyond
  // LOG_CAPACITY. The message is kept as it is, line feeds included.
  void log(LogLevel level, std::string_view message);
  // The same with the time given.
  void log_at(uint64_t at, LogLevel level, std::string_view message);
};

// The runtime state behind its mutex.
class SharedRuntime {
 public:
  class Guard {
   public:
    RuntimeState* operator->() const { return state_; }
    RuntimeState& operator*() const { return *state_; }

   private:
    friend class SharedRuntime;
    Guard(std::unique_lock<std::mutex> lock, RuntimeState* state) : lock_(std::move(lock)), state_(state) {}
    std::unique_lock<std::mutex> lock_;
    RuntimeState* state_;
  };

  SharedRuntime() = default;
  explicit SharedRuntime(RuntimeState initial) : state_(std::move(initial)) {}
  SharedRuntime(const SharedRuntime&) = delete;
  SharedRuntime& operator=(const SharedRuntime&) = delete;

  Guard lock() { return Guard(std::unique_lock(mu_), &state_); }

 private:
  std::mutex mu_;
  RuntimeState state_;
};

using SharedRuntimeState = std::shared_ptr<SharedRuntime>;

// A new runtime state: idle, empty log and history, session 0, not stopped, default audio settings.
SharedRuntimeState make_runtime_state();

// Logs under the lock, then, with the lock released, sends a copy of the new entry as `voxquill://log` to
// every window through the handle's emitter (nothing without a handle; a failed emission is ignored).
void log_and_emit(SharedRuntime& shared, const app::AppHandle* handle, LogLevel level,
                  std::string_view message);
// The same through the stored APP_HANDLE.
void log_and_emit(SharedRuntime& shared, LogLevel level, std::string_view message);

// The command `get_logs`: the newest GET_LOGS_LIMIT entries, newest first.
std::vector<LogEntry> get_logs(SharedRuntime& shared);

}  // namespace state

template <>
struct vq::json::Codec<state::ListeningStatus> {
  static vq::Result<state::ListeningStatus> read(const Value& v);
  static Value write(state::ListeningStatus s);
};
template <>
struct vq::json::Codec<state::LogEntry> {
  static Value write(const state::LogEntry& e);
};
