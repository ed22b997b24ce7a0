// The dictation history and the daily statistics.
//
// History: the newest 100 dictations, newest first, in the runtime state and mirrored in "activities.json".
// Daily statistics: dictations and characters per local calendar day ("%Y-%m-%d"), the newest 90 days, in a
// process-wide map (`daily_stats_lock`) mirrored in "daily_stats.json" (a JSON object keyed by date, in
// ascending order). `record_activity` adds one dictation to both and tells the front end
// (`voxquill://activity`).
//
// Both files go through the data-file layer: a file that exists but cannot be read counts as empty, and it
// is kept aside as "<name>.bad-<ms>" before the first write replaces it, so a damaged history is never
// silently erased.
//
// Thread rules: the statistics mutex and the runtime-state mutex are never held together. Each file's new
// content is taken while its own lock is held and written by one writer thread, in the order taken, so two
// dictations finishing at once cannot interleave their writes, and no lock is held while a file syncs.
// Events are sent after both locks are released.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "persist/state/activity.hpp"
#include "persist/state/runtime_state.hpp"
#include "voxquill/json.hpp"

namespace state {

inline constexpr std::string_view ACTIVITY_EVENT = "voxquill://activity";
inline constexpr std::string_view ACTIVITIES_FILE = "activities.json";
inline constexpr std::string_view DAILY_STATS_FILE = "daily_stats.json";
inline constexpr size_t HISTORY_LIMIT = 100;
inline constexpr size_t DAILY_STATS_DAYS = 90;

struct DayStats {
  uint32_t dictation = 0;        // dictations recorded that day
  uint64_t dictation_chars = 0;  // characters (Unicode scalar values) of their trimmed texts
  bool operator==(const DayStats&) const = default;
};

// Local date ("2026-01-31") to that day's counts, ascending by date.
using DailyStatsMap = std::map<std::string, DayStats>;

// The statistics map with its mutex.
struct DailyStats {
  std::mutex mu;
  DailyStatsMap days;
};

// The moment a dictation is recorded: the time and the local date at that time.
struct Now {
  uint64_t epoch_ms = 0;
  std::string local_date;  // "%Y-%m-%d" in the local time zone
};
Now now();
// The local date of a time in ms since the epoch.
std::string local_date(uint64_t epoch_ms);

// The statistics read from "daily_stats.json" of the handle's data folder (empty on any failure).
DailyStatsMap load_daily_stats(const app::AppHandle* handle);
// The process-wide statistics, created on first use from the stored APP_HANDLE's file.
DailyStats& daily_stats_lock();

// The history read from "activities.json": newest first (stable by time), at most 100; empty on any failure.
std::vector<ActivityEntry> load_activities_from_disk(const app::AppHandle* handle);
std::vector<ActivityEntry> load_activities_from_disk();

// Adds a dictation to the statistics and the history and queues both files' writes, then emits
// `voxquill://activity` with the new entry. The text and the raw text are trimmed; a raw text equal to the
// text is not kept; the application name and bundle identifier are kept as given. A text of only white space
// records nothing.
void record_activity_at(const app::AppHandle* handle, DailyStats& stats, SharedRuntime& runtime,
                        const Now& at, std::string_view text, std::optional<std::string> app,
                        std::optional<std::string> raw, std::optional<std::string> bundle);
// The same at the current time, with the process-wide statistics.
void record_activity(const app::AppHandle* handle, SharedRuntime& runtime, std::string_view text,
                     std::optional<std::string> app, std::optional<std::string> raw,
                     std::optional<std::string> bundle);

// Waits until both files hold everything recorded so far (before the process ends; tests that read them).
void flush_history_files();

// The command `get_activities`: a copy of the history, newest first, at most 100.
std::vector<ActivityEntry> get_activities(SharedRuntime& runtime);
// The command `get_daily_stats`: a copy of the whole map.
DailyStatsMap get_daily_stats(DailyStats& stats);
DailyStatsMap get_daily_stats();

}  // namespace state

template <>
struct vq::json::Codec<state::DayStats> {
  static vq::Result<state::DayStats> read(const Value& v);
  static Value write(const state::DayStats& d);
};
