#include "persist/state/runtime_state.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "base/app/app_handle_testing.hpp"
#include "test_support.hpp"

namespace state {
namespace {

using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;

std::string compact(const vq::json::Value& v) { return vq::json::to_compact(v); }

TEST(RuntimeStateTest, StartsIdleWithDefaultAudioSettings) {
  auto shared = make_runtime_state();
  auto st = shared->lock();
  EXPECT_EQ(st->status, ListeningStatus::Idle);
  EXPECT_EQ(st->session, 0u);
  EXPECT_FALSE(st->stop);
  EXPECT_FALSE(st->failure_overlay_gen);
  EXPECT_TRUE(st->log_entries.empty());
  EXPECT_TRUE(st->activities.empty());
  EXPECT_EQ(st->config.silence_ms, 700u);
  EXPECT_EQ(st->config.voice_threshold, 0.002f);
  EXPECT_EQ(st->config.min_voice_ms, 180u);
  EXPECT_EQ(st->config.max_utterance_secs, 60u);
}

TEST(RuntimeStateTest, LogPrintsEachLineAndKeepsTheNewestThousand) {
  RuntimeState st;
  testing::internal::CaptureStderr();
  st.log_at(1700000000123, LogLevel::Info, "first");
  st.log_at(1700000000124, LogLevel::Error, "two\nlines");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[1700000000123] INFO first\n[1700000000124] ERROR two\nlines\n");
  ASSERT_EQ(st.log_entries.size(), 2u);
  EXPECT_EQ(st.log_entries[1], (LogEntry{1700000000124, LogLevel::Error, "two\nlines"}));

  RuntimeState full;
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 1001; ++i) full.log_at(static_cast<uint64_t>(i), LogLevel::Info, std::to_string(i));
  (void)testing::internal::GetCapturedStderr();
  ASSERT_EQ(full.log_entries.size(), 1000u);
  EXPECT_EQ(full.log_entries.front().message, "2");
  EXPECT_EQ(full.log_entries.back().message, "1001");
}

TEST(RuntimeStateTest, LogTakesTheCurrentTime) {
  RuntimeState st;
  const uint64_t before = logging::now_epoch_ms();
  testing::internal::CaptureStderr();
  st.log(LogLevel::Info, "now");
  const std::string err = testing::internal::GetCapturedStderr();
  const uint64_t after = logging::now_epoch_ms();
  ASSERT_EQ(st.log_entries.size(), 1u);
  EXPECT_GE(st.log_entries[0].at, before);
  EXPECT_LE(st.log_entries[0].at, after);
  EXPECT_EQ(err, "[" + std::to_string(st.log_entries[0].at) + "] INFO now\n");
}

TEST(RuntimeStateTest, GetLogsGivesTheNewest200NewestFirst) {
  struct Case {
    int lines;
    size_t expect;
  } cases[] = {{0, 0}, {1, 1}, {150, 150}, {200, 200}, {1000, 200}, {1200, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    auto shared = make_runtime_state();
    testing::internal::CaptureStderr();
    {
      auto st = shared->lock();
      for (int i = 0; i < c.lines; ++i)
        st->log_at(static_cast<uint64_t>(i), LogLevel::Info, std::to_string(i));
    }
    (void)testing::internal::GetCapturedStderr();
    auto logs = get_logs(*shared);
    ASSERT_EQ(logs.size(), c.expect);
    for (size_t k = 0; k < logs.size(); ++k) EXPECT_EQ(logs[k].message, std::to_string(c.lines - 1 - int(k)));
  }
}

TEST(RuntimeStateTest, LogAndEmitSendsACopyOfTheEntryWhenAHandleIsStored) {
  auto emitter = std::make_shared<RecordingEmitter>();
  auto shared = make_runtime_state();
  testing::internal::CaptureStderr();

  app::reset_app_handle_for_tests();
  log_and_emit(*shared, LogLevel::Info, "before start-up");  // logged and printed, not sent
  {
    ScopedAppHandle h(emitter);
    log_and_emit(*shared, LogLevel::Error, "sent");
    app::AppHandle no_windows;
    log_and_emit(*shared, &no_windows, LogLevel::Info, "no emitter");
    emitter->set_failing(true);
    log_and_emit(*shared, LogLevel::Info, "failed emission");
  }
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("] INFO before start-up\n"), std::string::npos);
  EXPECT_NE(err.find("] ERROR sent\n"), std::string::npos);
  auto logs = get_logs(*shared);
  ASSERT_EQ(logs.size(), 4u);
  EXPECT_EQ(logs[0].message, "failed emission");
  EXPECT_EQ(logs[3].message, "before start-up");
  auto sent = emitter->payloads(LOG_EVENT);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(compact(sent[0]),
            R"({"at":)" + std::to_string(logs[2].at) + R"(,"level":"error","message":"sent"})");
  EXPECT_EQ(emitter->events().size(), 1u);
}

TEST(RuntimeStateTest, ManyThreadsLogThroughOneLock) {
  auto emitter = std::make_shared<RecordingEmitter>();
  app::AppHandle handle;
  handle.emitter = emitter;
  auto shared = make_runtime_state();
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) log_and_emit(*shared, &handle, LogLevel::Info, std::to_string(t));
    });
  }
  for (auto& th : threads) th.join();
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(shared->lock()->log_entries.size(), 1000u);
  EXPECT_EQ(emitter->events().size(), 1200u);
}

TEST(RuntimeStateTest, ALockReleasedByAnExceptionLeavesTheRecordUsable) {
  auto shared = make_runtime_state();
  try {
    auto st = shared->lock();
    st->status = ListeningStatus::Failed;
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(shared->lock()->status, ListeningStatus::Failed);
}

TEST(RuntimeStateTest, StatusNames) {
  const std::pair<ListeningStatus, std::pair<const char*, const char*>> cases[] = {
      {ListeningStatus::Idle, {"idle", "Idle"}},
      {ListeningStatus::Listening, {"listening", "Listening"}},
      {ListeningStatus::Processing, {"processing", "Processing"}},
      {ListeningStatus::Stopping, {"stopping", "Stopping"}},
      {ListeningStatus::Failed, {"failed", "Failed"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& [status, names] = cases[i];
    SCOPED_TRACE(names.first);
    EXPECT_EQ(static_cast<size_t>(status), i);
    EXPECT_EQ(compact(vq::json::write(status)), std::string("\"") + names.first + "\"");
    EXPECT_EQ(diagnostic_name(status), names.second);
    auto back = vq::json::read<ListeningStatus>(vq::json::Value(names.first));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, status);
    EXPECT_FALSE(vq::json::read<ListeningStatus>(vq::json::Value(names.second)));
  }
  EXPECT_EQ(sizeof(ListeningStatus), 1u);
}

}  // namespace
}  // namespace state
