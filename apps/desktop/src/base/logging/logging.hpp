// The application log. Each line goes to standard error as "[<ms since epoch>] INFO message" (or ERROR), in
// one write. Listeners (the runtime state's in-memory log, later the front end) can subscribe to every line.
// The debug log `dbg_log` is a separate trace file; see dbg_log.hpp.
// Thread rules: any thread; a listener runs on the writing thread, outside this module's lock, and must not
// block.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace logging {

enum class Level { Info, Error };

std::string_view level_name(Level level);

// "[1700000000000] INFO message" (no newline).
std::string format_line(uint64_t epoch_ms, Level level, std::string_view message);

// Milliseconds since the Unix epoch from the system clock; 0 for a clock before 1970.
uint64_t now_epoch_ms();

// Writes one line to standard error and hands it to the listener, if any.
void write(Level level, std::string_view message);
inline void info(std::string_view message) { write(Level::Info, message); }
inline void error(std::string_view message) { write(Level::Error, message); }

// What a process-wide listener is handed (tests capture lines through `set_listener_for_tests`).
using Listener = std::function<void(uint64_t epoch_ms, Level level, std::string_view message)>;

}  // namespace logging
