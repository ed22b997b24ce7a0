#include "base/logging/logging.hpp"

#include <chrono>
#include <mutex>

#include "base/logging/logging_testing.hpp"
#include "voxquill/diag.hpp"

namespace logging {
namespace {
std::mutex g_mu;
Listener g_listener;
}  // namespace

std::string_view level_name(Level level) { return level == Level::Info ? "INFO" : "ERROR"; }

std::string format_line(uint64_t epoch_ms, Level level, std::string_view message) {
  std::string out = "[" + std::to_string(epoch_ms) + "] ";
  out += level_name(level);
  out += ' ';
  out += message;
  return out;
}

uint64_t now_epoch_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

void write(Level level, std::string_view message) {
  const uint64_t ms = now_epoch_ms();
  std::string line = format_line(ms, level, message);
  line += '\n';
  vq::diag::write_stderr(line);
  Listener listener;
  {
    std::lock_guard lock(g_mu);
    listener = g_listener;
  }
  if (listener) listener(ms, level, message);
}

Listener set_listener_for_tests(Listener listener) {
  std::lock_guard lock(g_mu);
  std::swap(g_listener, listener);
  return listener;
}

}  // namespace logging
