#include "persist/state/history.hpp"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "base/app/app_handle_testing.hpp"
#include "base/data_files/data_files.hpp"
#include "base/data_files/data_files_testing.hpp"
#include "test_support.hpp"

namespace state {
namespace {

using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using testing_support::write_file;

std::string compact(const vq::json::Value& v) { return vq::json::to_compact(v); }

// A data folder with an emitter, a runtime state and a statistics map of its own.
struct Fixture {
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle h{emitter};
  SharedRuntimeState runtime = make_runtime_state();
  DailyStats stats;

  void record(uint64_t at, const std::string& date, std::string_view text,
              std::optional<std::string> app = std::nullopt, std::optional<std::string> raw = std::nullopt,
              std::optional<std::string> bundle = std::nullopt) {
    record_activity_at(h.handle(), stats, *runtime, Now{at, date}, text, std::move(app), std::move(raw),
                       std::move(bundle));
    flush_history_files();
  }
  std::vector<ActivityEntry> history() { return runtime->lock()->activities; }
  std::vector<std::filesystem::path> aside(const std::string& name) const {
    std::vector<std::filesystem::path> out;
    for (auto& e : std::filesystem::directory_iterator(h.data_dir())) {
      if (e.path().filename().string().rfind(name + ".bad-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }
};

ActivityEntry entry(uint64_t at, std::string text) {
  ActivityEntry e;
  e.at = at;
  e.text = std::move(text);
  return e;
}

TEST(HistoryTest, RecordWritesBothFilesAndEmitsTheEntry) {
  Fixture f;
  f.record(1000, "2026-01-05", "  word  ", std::nullopt, "word");
  EXPECT_EQ(read_file(f.h.file("activities.json")),
            "[\n  {\n    \"at\": 1000,\n    \"kind\": \"transcript\",\n    \"text\": \"word\",\n"
            "    \"app\": null\n  }\n]");
  EXPECT_EQ(read_file(f.h.file("daily_stats.json")),
            "{\n  \"2026-01-05\": {\n    \"dictation\": 1,\n    \"dictationChars\": 4\n  }\n}");
  auto sent = f.emitter->payloads(ACTIVITY_EVENT);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(compact(sent[0]), R"({"at":1000,"kind":"transcript","text":"word","app":null})");
  // Only the main window shows the history.
  EXPECT_EQ(f.emitter->payloads_to("main", ACTIVITY_EVENT).size(), 1u);

  f.record(2000, "2026-01-05", "你好吗", "Notes", "ni hao ma", "com.example.notes");
  auto sent2 = f.emitter->payloads(ACTIVITY_EVENT);
  ASSERT_EQ(sent2.size(), 2u);
  EXPECT_EQ(compact(sent2[1]), R"({"at":2000,"kind":"transcript","text":"你好吗","app":"Notes",)"
                               R"("rawText":"ni hao ma","bundleId":"com.example.notes"})");
  EXPECT_EQ(get_daily_stats(f.stats).at("2026-01-05"), (DayStats{2, 7}));  // 3 characters, not 9 bytes
  auto h = get_activities(*f.runtime);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].text, "你好吗");
  EXPECT_EQ(load_activities_from_disk(f.h.handle()), h);
  EXPECT_EQ(load_daily_stats(f.h.handle()), get_daily_stats(f.stats));
}

// A data folder that takes no more bytes (a full disk): each dictation still counts in memory, both files
// keep what they held, and each file's failure is logged once with its reason, not once per dictation.
TEST(HistoryTest, FailedWritesAreLoggedOncePerCauseAndKeepTheFiles) {
  data_files::forget_reported_writes_for_tests();
  Fixture f;
  f.record(1000, "2026-01-05", "first");
  const std::string history = read_file(f.h.file("activities.json"));
  const std::string stats = read_file(f.h.file("daily_stats.json"));
  LogCapture logs;
  {
    testing_support::FileWritesRefused full;
    f.record(2000, "2026-01-05", "second");
    f.record(3000, "2026-01-06", "third");
  }
  EXPECT_EQ(read_file(f.h.file("activities.json")), history);
  EXPECT_EQ(read_file(f.h.file("daily_stats.json")), stats);
  EXPECT_EQ(f.history().size(), 3u);
  EXPECT_EQ(get_daily_stats(f.stats).size(), 2u);
  std::vector<std::string> errors;
  for (const auto& line : logs.lines())
    if (line.level == logging::Level::Error) errors.push_back(line.message);
  std::sort(errors.begin(), errors.end());  // the two files' writes may end in either order
  EXPECT_EQ(errors,
            (std::vector<std::string>{
                "could not save the daily statistics: could not write daily_stats.json: File too large",
                "could not save the history: could not write activities.json: File too large"}));
  // Room again: the next dictation writes both files whole.
  f.record(4000, "2026-01-06", "fourth");
  EXPECT_EQ(load_activities_from_disk(f.h.handle()).size(), 4u);
  EXPECT_EQ(load_daily_stats(f.h.handle()), get_daily_stats(f.stats));
}

TEST(HistoryTest, TextAndRawTextRules) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> raw, app, bundle;
    std::string stored_text;
    std::optional<std::string> stored_raw;
  };
  const std::vector<Case> cases = {
      {"raw equal after trimming is dropped", "  word  ", "word", {}, {}, "word", {}},
      {"raw differing in case is kept", "Word", "word", {}, {}, "Word", "word"},
      {"raw is trimmed", "Word", "  word\n", {}, {}, "Word", "word"},
      {"raw of only spaces is kept empty", "Word", "   ", {}, {}, "Word", ""},
      {"no raw", "\u3000Word\n", {}, {}, {}, "Word", {}},
      {"app and bundle kept untrimmed", "x", {}, " Notes ", " com.x ", "x", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.record(5, "2026-01-05", c.text, c.app, c.raw, c.bundle);
    auto h = f.history();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].text, c.stored_text);
    EXPECT_EQ(h[0].raw_text, c.stored_raw);
    EXPECT_EQ(h[0].app, c.app);
    EXPECT_EQ(h[0].bundle_id, c.bundle);
    EXPECT_EQ(load_activities_from_disk(f.h.handle()), h);
  }
}

TEST(HistoryTest, BlankTextRecordsNothing) {
  Fixture f;
  for (const char* blank : {"", "   ", " \n\t\r\n ", "\u3000"}) {
    SCOPED_TRACE(blank);
    f.record(5, "2026-01-05", blank, "Notes", "raw");
  }
  EXPECT_TRUE(f.history().empty());
  EXPECT_TRUE(get_daily_stats(f.stats).empty());
  EXPECT_TRUE(f.emitter->events().empty());
  EXPECT_FALSE(std::filesystem::exists(f.h.file("activities.json")));
  EXPECT_FALSE(std::filesystem::exists(f.h.file("daily_stats.json")));
}

TEST(HistoryTest, StatisticsKeepTheNewest90Days) {
  Fixture f;
  // Days 2025-10-01 .. 2025-12-29: 90 keys.
  for (int i = 0; i < 90; ++i) {
    const uint64_t day_ms = (1759320000ull + uint64_t(i) * 86400) * 1000;  // 2025-10-01 12:00 UTC + i days
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    f.stats.days[local_date(day_ms)] = DayStats{1, 1};
  }
  ASSERT_EQ(f.stats.days.size(), 90u);
  ASSERT_EQ(f.stats.days.begin()->first, "2025-10-01");
  f.record(1, "2025-12-29", "same day");  // an existing day: nothing removed
  EXPECT_EQ(f.stats.days.size(), 90u);
  EXPECT_EQ(f.stats.days.at("2025-12-29"), (DayStats{2, 9}));
  f.record(2, "2026-01-02", "new day");
  auto days = get_daily_stats(f.stats);
  EXPECT_EQ(days.size(), 90u);
  EXPECT_EQ(days.begin()->first, "2025-10-02");
  EXPECT_EQ(days.rbegin()->first, "2026-01-02");
  EXPECT_EQ(load_daily_stats(f.h.handle()), days);
}

TEST(HistoryTest, HistoryKeepsTheNewest100ByTime) {
  Fixture f;
  {
    auto st = f.runtime->lock();
    st->activities.push_back(entry(1'000'000, "from the future"));  // a later time than the new one
    for (uint64_t i = 0; i < 99; ++i) st->activities.push_back(entry(1000 - i, "old " + std::to_string(i)));
  }
  f.record(5000, "2026-01-05", "new");
  auto h = f.history();
  ASSERT_EQ(h.size(), 100u);
  EXPECT_EQ(h[0].text, "from the future");
  EXPECT_EQ(h[1].text, "new");
  EXPECT_EQ(h[99].text, "old 97");  // "old 98", the oldest, is gone
  EXPECT_EQ(load_activities_from_disk(f.h.handle()), h);
}

TEST(HistoryTest, EqualTimesKeepTheirOrderNewestInsertedFirst) {
  Fixture f;
  f.record(7, "2026-01-05", "a");
  f.record(7, "2026-01-05", "b");
  auto h = f.history();
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].text, "b");
  EXPECT_EQ(h[1].text, "a");
}

TEST(HistoryTest, LoadSortsAndKeepsTheNewest100) {
  ScopedAppHandle h;
  std::vector<ActivityEntry> entries;
  for (uint64_t i = 0; i < 150; ++i) entries.push_back(entry(i, std::to_string(i)));  // oldest first
  entries.push_back(entry(140, "140 again"));
  ASSERT_TRUE(data_files::write_json_file_checked(data_files::app_data_file("activities.json"), entries));
  auto loaded = load_activities_from_disk();
  ASSERT_EQ(loaded.size(), 100u);
  EXPECT_EQ(loaded[0].text, "149");
  EXPECT_EQ(loaded[9].text, "140");  // stable: the earlier of two equal times stays first
  EXPECT_EQ(loaded[10].text, "140 again");
  EXPECT_EQ(loaded[99].text, "51");
}

TEST(HistoryTest, ReadingActivities) {
  struct Case {
    const char* name;
    const char* text;
    size_t entries;
  } cases[] = {
      {"object form with unknown keys", R"([{"at": 1, "kind": "transcript", "text": "a", "extra": [1]}])", 1},
      {"array form", R"([[1, "transcript", "a"], [2, "transcript", "b", null, "raw", "id"]])", 2},
      {"unit-object kind", R"([{"at": 1, "kind": {"transcript": null}, "text": "a"}])", 1},
      {"missing text", R"([{"at": 1, "kind": "transcript"}, {"at": 2, "kind": "transcript", "text": "b"}])",
       0},
      {"unknown kind", R"([{"at": 1, "kind": "translation", "text": "a"}])", 0},
      {"repeated key", R"([{"at": 1, "kind": "transcript", "text": "a", "text": "b"}])", 0},
      {"null rawText", R"([{"at": 1, "kind": "transcript", "text": "a", "rawText": null}])", 0},
      {"fractional time", R"([{"at": 1.0, "kind": "transcript", "text": "a"}])", 0},
      {"not a list", R"({"at": 1})", 0},
      {"null", "null", 0},
      {"empty", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedAppHandle h;
    write_file(h.file("activities.json"), c.text);
    EXPECT_EQ(load_activities_from_disk(h.handle()).size(), c.entries);
  }
}

TEST(HistoryTest, ReadingDailyStats) {
  ScopedAppHandle h;
  write_file(h.file("daily_stats.json"),
             R"({"2026-01-02": {"dictation": 3}, "2026-01-01": {"dictationChars": 9}, "2026-01-03": {}})");
  auto days = load_daily_stats(h.handle());
  ASSERT_EQ(days.size(), 3u);
  EXPECT_EQ(days.at("2026-01-01"), (DayStats{0, 9}));
  EXPECT_EQ(days.at("2026-01-02"), (DayStats{3, 0}));
  EXPECT_EQ(days.at("2026-01-03"), (DayStats{0, 0}));
  write_file(h.file("daily_stats.json"), R"({"2026-01-02": {"dictation": -1}})");
  EXPECT_TRUE(load_daily_stats(h.handle()).empty());
}

// A damaged file reads as empty, and the next write keeps the old content aside instead of erasing it.
TEST(HistoryTest, DamagedFilesAreKeptAsideBeforeTheFirstWrite) {
  const std::string damaged_history = R"([{"at": 1, "kind": "transcript", "text": "precious"}, {"at": 2}])";
  const std::string damaged_stats = R"({"2026-01-01": {"dictation": "many"}})";
  Fixture f;
  write_file(f.h.file("activities.json"), damaged_history);
  write_file(f.h.file("daily_stats.json"), damaged_stats);
  LogCapture logs;
  EXPECT_TRUE(load_activities_from_disk(f.h.handle()).empty());
  f.stats.days = load_daily_stats(f.h.handle());
  EXPECT_TRUE(f.stats.days.empty());

  f.record(10, "2026-01-05", "new");
  auto history_aside = f.aside("activities.json");
  auto stats_aside = f.aside("daily_stats.json");
  ASSERT_EQ(history_aside.size(), 1u);
  ASSERT_EQ(stats_aside.size(), 1u);
  EXPECT_EQ(read_file(history_aside[0]), damaged_history);
  EXPECT_EQ(read_file(stats_aside[0]), damaged_stats);
  EXPECT_EQ(load_activities_from_disk(f.h.handle()).size(), 1u);
  EXPECT_EQ(logs.count(logging::Level::Error), 2u);

  f.record(11, "2026-01-05", "newer");  // the good files are not moved again
  EXPECT_EQ(f.aside("activities.json").size(), 1u);
  EXPECT_EQ(load_activities_from_disk(f.h.handle()).size(), 2u);
}

TEST(HistoryTest, WithoutAHandleOnlyMemoryChanges) {
  app::reset_app_handle_for_tests();
  auto runtime = make_runtime_state();
  DailyStats stats;
  record_activity_at(nullptr, stats, *runtime, Now{1, "2026-01-05"}, "word", std::nullopt, std::nullopt,
                     std::nullopt);
  EXPECT_EQ(get_activities(*runtime).size(), 1u);
  EXPECT_EQ(get_daily_stats(stats).at("2026-01-05"), (DayStats{1, 4}));
  EXPECT_TRUE(load_activities_from_disk().empty());
}

TEST(HistoryTest, FailedEmissionIsIgnored) {
  Fixture f;
  f.emitter->set_failing(true);
  f.record(1, "2026-01-05", "word");
  EXPECT_EQ(f.history().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(f.h.file("activities.json")));
}

TEST(HistoryTest, GetActivitiesSortsItsCopy) {
  auto runtime = make_runtime_state();
  {
    auto st = runtime->lock();
    for (uint64_t i = 0; i < 120; ++i) st->activities.push_back(entry(i, std::to_string(i)));
  }
  auto copy = get_activities(*runtime);
  ASSERT_EQ(copy.size(), 100u);
  EXPECT_EQ(copy[0].text, "119");
  EXPECT_EQ(copy[99].text, "20");
  EXPECT_EQ(runtime->lock()->activities.size(), 120u);  // the record itself is not touched
}

TEST(HistoryTest, LocalDates) {
  struct Case {
    const char* tz;
    uint64_t ms;
    const char* date;
  } cases[] = {
      {"UTC", 0, "1970-01-01"},
      {"UTC", 1700000000000, "2023-11-14"},    // 22:13:20 UTC
      {"UTC-8", 1700000000000, "2023-11-15"},  // eight hours east
      {"UTC+5", 1700000000000, "2023-11-14"},
      {"UTC", 1709208000000, "2024-02-29"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.ms));
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(local_date(c.ms), c.date);
  }
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Now n = now();
  EXPECT_EQ(n.local_date, local_date(n.epoch_ms));
}

// The process-wide statistics load once, on first use, from the stored handle's folder; record_activity
// uses them.
TEST(HistoryTest, ProcessWideStatisticsLoadOnFirstUse) {
  auto emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle h(emitter);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  write_file(h.file("daily_stats.json"), R"({"2020-01-01": {"dictation": 4, "dictationChars": 40}})");
  EXPECT_EQ(get_daily_stats().at("2020-01-01"), (DayStats{4, 40}));
  auto runtime = make_runtime_state();
  record_activity(h.handle(), *runtime, "abc", std::nullopt, std::nullopt, std::nullopt);
  flush_history_files();
  auto days = get_daily_stats();
  EXPECT_EQ(days.size(), 2u);
  EXPECT_EQ(days.rbegin()->second, (DayStats{1, 3}));
  EXPECT_EQ(&daily_stats_lock(), &daily_stats_lock());
  EXPECT_EQ(emitter->payloads(ACTIVITY_EVENT).size(), 1u);
  EXPECT_EQ(load_daily_stats(h.handle()), days);
}

}  // namespace
}  // namespace state
