#include "persist/state/runtime_state.hpp"

#include <algorithm>

#include "base/app/events.hpp"
#include "voxquill/diag.hpp"

namespace state {

std::string_view diagnostic_name(ListeningStatus s) {
  switch (s) {
    case ListeningStatus::Idle:
      return "Idle";
    case ListeningStatus::Listening:
      return "Listening";
    case ListeningStatus::Processing:
      return "Processing";
    case ListeningStatus::Stopping:
      return "Stopping";
    case ListeningStatus::Failed:
      return "Failed";
  }
  return "Idle";
}

void RuntimeState::log(LogLevel level, std::string_view message) {
  log_at(logging::now_epoch_ms(), level, message);
}

void RuntimeState::log_at(uint64_t at, LogLevel level, std::string_view message) {
  // One write per line, made while the lock is held, so standard error shows the lines in entry order.
  std::string line = logging::format_line(at, level, message);
  line += '\n';
  vq::diag::write_stderr(line);
  log_entries.push_back(LogEntry{at, level, std::string(message)});
  while (log_entries.size() > LOG_CAPACITY) log_entries.pop_front();
}

SharedRuntimeState make_runtime_state() { return std::make_shared<SharedRuntime>(); }

void log_and_emit(SharedRuntime& shared, const app::AppHandle* handle, LogLevel level,
                  std::string_view message) {
  LogEntry newest;
  {
    auto st = shared.lock();
    st->log(level, message);
    newest = st->log_entries.back();
  }
  app::emit_to_all(handle, LOG_EVENT, vq::json::write(newest));
}

void log_and_emit(SharedRuntime& shared, LogLevel level, std::string_view message) {
  log_and_emit(shared, app::app_handle(), level, message);
}

std::vector<LogEntry> get_logs(SharedRuntime& shared) {
  auto st = shared.lock();
  const auto& entries = st->log_entries;
  const size_t n = std::min(entries.size(), GET_LOGS_LIMIT);
  return std::vector<LogEntry>(entries.rbegin(), entries.rbegin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace state

using vq::json::Value;

vq::Result<state::ListeningStatus> vq::json::Codec<state::ListeningStatus>::read(const Value& v) {
  return vq::json::read_enum(v, state::LISTENING_STATUS_NAMES);
}

Value vq::json::Codec<state::ListeningStatus>::write(state::ListeningStatus s) {
  return Value(std::string(vq::json::enum_name(s, state::LISTENING_STATUS_NAMES)));
}

Value vq::json::Codec<state::LogEntry>::write(const state::LogEntry& e) {
  Value v = Value::object();
  v["at"] = e.at;
  v["level"] = e.level == state::LogLevel::Info ? "info" : "error";
  v["message"] = e.message;
  return v;
}
