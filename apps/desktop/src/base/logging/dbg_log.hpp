// dbg_log: the application-wide trace file, translate-debug.log in the application data folder. One call
// appends one line "[<ms>] message\n"; before a write that finds the file larger than 2,000,000 bytes the
// file is moved to translate-debug.log.1 (replacing an older one). Without HOME (or XDG_DATA_HOME) nothing is
// written. A symbolic link, FIFO or anything but a regular file under the log's name is not written through.
// It never fails its caller. Thread rules: callable from any thread; one process-wide lock serialises every
// write and roll-over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace logging {

inline constexpr uint64_t DBG_LOG_ROLL_BYTES = 2'000'000;

// Appends `message` to the debug log of the application data folder resolved from the environment now.
void dbg_log(std::string_view message);

// The same with explicit inputs: the log file path (nothing: do nothing) and the time stamp.
void dbg_log_to(const std::optional<std::filesystem::path>& file, uint64_t epoch_ms,
                std::string_view message);

}  // namespace logging
