#include "persist/state/history.hpp"

#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "base/app/events.hpp"
#include "base/data_files/data_files.hpp"
#include "base/logging/logging.hpp"
#include "base/runtime/thread_name.hpp"
#include "persist/state/history_testing.hpp"
#include "voxquill/unicode.hpp"

namespace state {
namespace {

class FileWriter;
FileWriter& file_writer();

void sort_newest_first(std::vector<ActivityEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ActivityEntry& a, const ActivityEntry& b) { return a.at > b.at; });
  if (entries.size() > HISTORY_LIMIT) entries.resize(HISTORY_LIMIT);
}

// The writes of both files, on a thread of their own: a dictation's entry is in memory and sent to the
// windows at once, and the paste that follows waits for no disk (each write syncs the file and its folder).
// One thread writes, so two writes of a file never interleave; a write queued for a file that has a newer
// one queued is dropped, the newer holding all of it.
class FileWriter {
 public:
  void submit(std::string file, std::function<void()> write) {
    std::lock_guard lock(mu_);
    queued_[std::move(file)] = std::move(write);
    if (!started_) {
      started_ = true;
      runtime::named_thread("history-writer", [this] { run(); }).detach();  // lives as long as the process
      std::atexit([] { file_writer().flush(); });  // a queued entry is on disk before the process ends
    }
    cv_.notify_all();
  }
  void flush() {
    std::unique_lock lock(mu_);
    idle_.wait(lock, [this] { return queued_.empty() && !writing_; });
  }

 private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !queued_.empty(); });
      auto next = queued_.extract(queued_.begin());
      writing_ = true;
      lock.unlock();
      next.mapped()();
      lock.lock();
      writing_ = false;
      if (queued_.empty()) idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_, idle_;
  std::map<std::string, std::function<void()>> queued_;  // by file
  bool writing_ = false;
  bool started_ = false;
};

FileWriter& file_writer() {
  static auto* w = new FileWriter();  // outlives every caller
  return *w;
}

// Queues the write of `record` as `file`'s whole content.
template <class T>
void write_later(std::optional<data_files::Path> file, T record, std::string_view kind) {
  if (!file) return;
  std::string key = file->string();
  file_writer().submit(std::move(key),
                       [file = std::move(file), record = std::move(record), kind = std::string(kind)] {
                         data_files::write_json_file(file, record, kind);
                       });
}

}  // namespace

void flush_history_files() { file_writer().flush(); }

std::string local_date(uint64_t epoch_ms) {
  const time_t secs = static_cast<time_t>(epoch_ms / 1000);
  struct tm local {};
  if (!::localtime_r(&secs, &local)) return "1970-01-01";
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return std::string(buf, n);
}

Now now() {
  const uint64_t ms = logging::now_epoch_ms();
  return Now{ms, local_date(ms)};
}

DailyStatsMap load_daily_stats(const app::AppHandle* handle) {
  return data_files::read_json_file<DailyStatsMap>(data_files::app_data_file(handle, DAILY_STATS_FILE));
}

namespace {

// The process-wide statistics and whether they were read from the file yet.
struct ProcessStats {
  std::mutex mu;
  bool loaded = false;
  DailyStats stats;
};

ProcessStats& process_stats() {
  static auto* s = new ProcessStats();  // outlives every caller
  return *s;
}

}  // namespace

DailyStats& daily_stats_lock() {
  ProcessStats& p = process_stats();
  std::lock_guard lock(p.mu);
  if (!p.loaded) {
    p.loaded = true;
    DailyStatsMap days = load_daily_stats(app::app_handle());
    std::lock_guard days_lock(p.stats.mu);
    p.stats.days = std::move(days);
  }
  return p.stats;
}

void forget_daily_stats_for_tests() {
  ProcessStats& p = process_stats();
  std::lock_guard lock(p.mu);
  p.loaded = false;
}

std::vector<ActivityEntry> load_activities_from_disk(const app::AppHandle* handle) {
  auto entries = data_files::read_json_file<std::vector<ActivityEntry>>(
      data_files::app_data_file(handle, ACTIVITIES_FILE));
  sort_newest_first(entries);
  return entries;
}

std::vector<ActivityEntry> load_activities_from_disk() {
  return load_activities_from_disk(app::app_handle());
}

void record_activity_at(const app::AppHandle* handle, DailyStats& stats, SharedRuntime& runtime,
                        const Now& at, std::string_view text, std::optional<std::string> app,
                        std::optional<std::string> raw, std::optional<std::string> bundle) {
  const std::string trimmed(vq::unicode::trim(text));
  if (trimmed.empty()) return;
  const uint64_t chars = vq::unicode::char_count(trimmed);

  {
    std::lock_guard lock(stats.mu);
    DayStats& day = stats.days[at.local_date];
    // Saturate rather than wrap: a counter that wrapped would show a near-empty day.
    if (day.dictation < std::numeric_limits<uint32_t>::max()) ++day.dictation;
    if (__builtin_add_overflow(day.dictation_chars, chars, &day.dictation_chars)) {
      day.dictation_chars = std::numeric_limits<uint64_t>::max();
    }
    while (stats.days.size() > DAILY_STATS_DAYS) stats.days.erase(stats.days.begin());
    write_later(data_files::app_data_file(handle, DAILY_STATS_FILE), stats.days, "the daily statistics");
  }

  ActivityEntry entry;
  entry.at = at.epoch_ms;
  entry.kind = ActivityKind::Transcript;
  entry.text = trimmed;
  entry.app = std::move(app);
  if (raw) {
    std::string raw_trimmed(vq::unicode::trim(*raw));
    if (raw_trimmed != trimmed) entry.raw_text = std::move(raw_trimmed);
  }
  entry.bundle_id = std::move(bundle);

  {
    auto st = runtime.lock();
    st->activities.insert(st->activities.begin(), entry);
    sort_newest_first(st->activities);
    write_later(data_files::app_data_file(handle, ACTIVITIES_FILE), st->activities, "the history");
  }

  // Only the main window shows the history and the day's counts.
  app::emit_to_window(handle, "main", ACTIVITY_EVENT, vq::json::write(entry));
}

void record_activity(const app::AppHandle* handle, SharedRuntime& runtime, std::string_view text,
                     std::optional<std::string> app, std::optional<std::string> raw,
                     std::optional<std::string> bundle) {
  record_activity_at(handle, daily_stats_lock(), runtime, now(), text, std::move(app), std::move(raw),
                     std::move(bundle));
}

std::vector<ActivityEntry> get_activities(SharedRuntime& runtime) {
  std::vector<ActivityEntry> copy;
  {
    auto st = runtime.lock();
    copy = st->activities;
  }
  sort_newest_first(copy);
  return copy;
}

DailyStatsMap get_daily_stats(DailyStats& stats) {
  std::lock_guard lock(stats.mu);
  return stats.days;
}

DailyStatsMap get_daily_stats() { return get_daily_stats(daily_stats_lock()); }

}  // namespace state

using vq::json::RecordReader;
using vq::json::Value;

vq::Result<state::DayStats> vq::json::Codec<state::DayStats>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct DayStats"));
  VQ_TRY(dictation, r.optional<uint32_t>("dictation", 0));
  VQ_TRY(chars, r.optional<uint64_t>("dictationChars", 0));
  VQ_TRY_VOID(r.finish());
  return state::DayStats{dictation, chars};
}

Value vq::json::Codec<state::DayStats>::write(const state::DayStats& d) {
  Value v = Value::object();
  v["dictation"] = d.dictation;
  v["dictationChars"] = d.dictation_chars;
  return v;
}
