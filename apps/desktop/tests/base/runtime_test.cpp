#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/channel.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/queue_loop.hpp"
#include "base/runtime/serial_queue.hpp"

namespace runtime {
namespace {

using namespace std::chrono_literals;

// Real time allowed for a helper thread to reach its wait; a passing run never comes near it.
constexpr auto BOUND = 10s;

TEST(ManualClockTest, SleepersWakeWhenTheirDeadlineIsReachedOrStopped) {
  ManualClock clock;
  BlockingPool threads(3, clock);
  SystemTime sys0 = clock.system_now();
  std::stop_source stop;
  auto short_sleep = threads.spawn_blocking([&] { return clock.sleep_for(150ms); });
  auto long_sleep = threads.spawn_blocking([&] { return clock.sleep_for(300s); });
  auto stopped = threads.spawn_blocking([&] { return clock.sleep_for(1s, stop.get_token()); });
  ASSERT_TRUE(clock.wait_parked(3, BOUND));
  EXPECT_EQ(clock.next_deadline(), clock.now() + 150ms);

  clock.advance(149ms);
  EXPECT_FALSE(short_sleep.is_ready());
  EXPECT_EQ(clock.parked(), 3u);
  clock.advance(1ms);
  EXPECT_EQ(short_sleep.wait(), true);
  ASSERT_TRUE(clock.wait_parked(2, BOUND));

  stop.request_stop();
  EXPECT_EQ(stopped.wait(), false);
  EXPECT_EQ(clock.parked(), 1u);

  clock.advance(300s);
  EXPECT_EQ(long_sleep.wait(), true);
  EXPECT_EQ(clock.parked(), 0u);
  EXPECT_EQ(clock.system_now() - sys0, 150ms + 300s);
  // A sleep whose deadline has passed, or whose stop was requested before, returns at once.
  EXPECT_TRUE(clock.sleep_until(clock.now()));
  EXPECT_FALSE(clock.sleep_for(1s, stop.get_token()));
  EXPECT_FALSE(real_clock().sleep_for(1h, stop.get_token()));
}

TEST(ManualClockTest, TimedWaitEndsOnNotifyOrDeadline) {
  ManualClock clock;
  BlockingPool threads(1, clock);
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  auto wait = [&] {
    std::unique_lock lock(m);
    return clock.wait_for(lock, cv, 1500ms, [&] { return flag; });
  };

  auto notified = threads.spawn_blocking(wait);
  ASSERT_TRUE(clock.wait_parked(1, BOUND));
  clock.advance(1s);
  {
    std::lock_guard lock(m);
    flag = true;
  }
  cv.notify_all();
  EXPECT_EQ(notified.wait(), true);

  flag = false;
  auto timed_out = threads.spawn_blocking(wait);
  ASSERT_TRUE(clock.wait_parked(1, BOUND));
  cv.notify_all();  // a notification without the condition keeps it waiting
  clock.advance(1499ms);
  EXPECT_FALSE(timed_out.is_ready());
  clock.advance(1ms);
  EXPECT_EQ(timed_out.wait(), false);
}

TEST(SerialQueueTest, RunsDueTasksInOrderOfDueTimeThenPosting) {
  ManualClock clock;
  SerialQueue queue("test", clock);
  std::vector<std::string> ran;
  auto note = [&](std::string s) { return [&ran, s] { ran.push_back(s); }; };
  queue.post_after(30ms, note("c"));
  queue.post(note("a1"));
  queue.post_after(10ms, note("b1"));
  queue.post(note("a2"));
  queue.post_after(10ms, note("b2"));
  queue.post_after(-5ms, note("a3"));  // a negative delay is no delay

  struct Step {
    Duration advance;
    std::vector<std::string> ran;
  } steps[] = {
      {0ms, {"a1", "a2", "a3"}}, {9ms, {}}, {1ms, {"b1", "b2"}}, {19ms, {}}, {1ms, {"c"}},
  };
  for (const auto& s : steps) {
    clock.advance(s.advance);
    ran.clear();
    EXPECT_EQ(queue.run_due(), s.ran.size());
    EXPECT_EQ(ran, s.ran);
  }
  EXPECT_EQ(queue.pending(), 0u);
}

TEST(SerialQueueTest, TasksPostTasksAndRunUntilIdleStepsTheClock) {
  ManualClock clock;
  SerialQueue queue("test", clock);
  std::vector<std::string> ran;
  TimePoint t0 = clock.now();
  queue.post([&] {
    EXPECT_TRUE(queue.on_queue());
    ran.push_back("first");
    queue.post_after(20ms, [&] { ran.push_back("later@" + std::to_string((clock.now() - t0) / 1ms)); });
    queue.post([&] { ran.push_back("next"); });
    throw std::runtime_error("boom");  // reported; the queue goes on
  });
  EXPECT_FALSE(queue.on_queue());
  EXPECT_EQ(queue.run_due(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "next"}));
  EXPECT_EQ(queue.next_due(), t0 + 20ms);

  EXPECT_EQ(queue.run_until_idle(), 1u);
  EXPECT_EQ(ran.back(), "later@20");
  EXPECT_EQ(clock.now(), t0 + 20ms);

  // A task that keeps posting itself is held to the limit.
  std::function<void()> again = [&] { queue.post_after(1ms, again); };
  queue.post(again);
  EXPECT_EQ(queue.run_until_idle(50), 50u);
  EXPECT_EQ(queue.pending(), 1u);
}

TEST(SerialQueueTest, RealClockQueueRunsTasksOnItsOwnThreadInOrder) {
  SerialQueue queue("real", real_clock());
  std::vector<int> ran;
  std::promise<std::thread::id> where;
  for (int i = 0; i < 5; ++i) queue.post([&ran, i] { ran.push_back(i); });
  queue.post([&] { where.set_value(std::this_thread::get_id()); });
  auto f = where.get_future();
  ASSERT_EQ(f.wait_for(BOUND), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(queue.run_due(), 0u);
}

// A queue handed to an outside loop runs on the loop's thread: what was posted before the hand-over, posts
// from other threads and delayed tasks, until a task quits the loop.
TEST(SerialQueueTest, HandedOverQueueRunsOnTheLoopThreadUntilQuit) {
  SerialQueue queue("loop", real_clock());
  QueueLoop loop;
  queue.hold_for_loop();         // what is posted before the loop runs waits for it
  std::vector<std::string> ran;  // only touched on the loop's thread
  std::vector<std::thread::id> threads;
  auto has = [&](const std::string& what) { return std::find(ran.begin(), ran.end(), what) != ran.end(); };
  // The last of the two later tasks to run ends the loop, in whichever order they come.
  auto note = [&](std::string what) {
    ran.push_back(std::move(what));
    threads.push_back(std::this_thread::get_id());
    if (has("delayed") && has("other thread")) loop.quit();
  };
  queue.post([&] { note("before"); });
  std::thread poster;
  queue.post([&] {
    note("first");
    EXPECT_TRUE(queue.on_queue());
    queue.post_after(30ms, [&] { note("delayed"); });
    poster = std::thread([&] { queue.post([&] { note("other thread"); }); });
  });
  ASSERT_TRUE(loop.run(queue));
  poster.join();
  ASSERT_EQ(ran.size(), 4u);
  EXPECT_EQ(ran[0], "before");
  EXPECT_EQ(ran[1], "first");
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  // A queue has one loop.
  QueueLoop second;
  EXPECT_FALSE(second.run(queue));
  EXPECT_FALSE(queue.hand_over_to_loop([] {}));
}

TEST(SerialQueueTest, ManualClockQueueIsNeverHandedOver) {
  ManualClock clock;
  SerialQueue queue("manual", clock);
  EXPECT_FALSE(queue.hand_over_to_loop([] {}));
  int ran = 0;
  queue.post([&] { ++ran; });
  EXPECT_FALSE(queue.run_ready().has_value());
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(queue.run_due(), 1u);
}

TEST(BlockingPoolTest, TimedOutWaitAbandonsTheJobWhichRunsOnAndDropsItsResult) {
  ManualClock clock;
  BlockingPool pool(3, clock);
  std::mutex job_lock;
  std::promise<void> release;
  std::promise<void> dropped;
  std::atomic<bool> finished{false};
  struct Tracked {
    std::promise<void>* on_drop;
    explicit Tracked(std::promise<void>* p) : on_drop(p) {}
    Tracked(Tracked&& o) noexcept : on_drop(std::exchange(o.on_drop, nullptr)) {}
    ~Tracked() {
      if (on_drop) on_drop->set_value();
    }
  };
  auto gate = release.get_future().share();
  auto job = pool.spawn_blocking([&, gate] {
    std::lock_guard hold(job_lock);
    gate.wait();
    finished = true;
    return Tracked(&dropped);
  });
  auto waiter = pool.spawn_blocking([&] { return job.wait_for(1500ms).has_value(); });
  ASSERT_TRUE(clock.wait_parked(1, BOUND));
  clock.advance(1500ms);
  EXPECT_EQ(waiter.wait(), false);

  // The job was not interrupted: it still holds its lock and has not finished.
  EXPECT_FALSE(job_lock.try_lock());
  EXPECT_FALSE(finished);
  job = {};  // the caller lets go of the future
  release.set_value();
  ASSERT_EQ(dropped.get_future().wait_for(BOUND), std::future_status::ready);
  EXPECT_TRUE(finished);
}

TEST(BlockingPoolTest, CompletedJobsYieldTheirValueOnceAndTheirException) {
  ManualClock clock;
  BlockingPool pool(2, clock);
  auto value = pool.spawn_blocking([] { return 42; });
  EXPECT_EQ(value.wait(), 42);
  EXPECT_TRUE(value.is_ready());
  EXPECT_EQ(value.wait_for(1s), std::nullopt);  // already taken

  auto nothing = pool.spawn_blocking([] {});
  EXPECT_EQ(nothing.wait(), std::monostate{});

  auto failing = pool.spawn_blocking([]() -> int { throw std::runtime_error("load failed"); });
  EXPECT_THROW((void)failing.wait(), std::runtime_error);
  EXPECT_EQ(BlockingFuture<int>().wait_for(1s), std::nullopt);
}

TEST(ChannelTest, FullClosedAndDrained) {
  ManualClock clock;
  Channel<int> ch(2, clock);
  EXPECT_EQ(ch.try_send(1), SendStatus::Sent);
  EXPECT_EQ(ch.try_send(2), SendStatus::Sent);
  EXPECT_EQ(ch.try_send(3), SendStatus::Full);
  EXPECT_EQ(ch.try_recv(), 1);
  EXPECT_EQ(ch.try_send(4), SendStatus::Sent);
  ch.close();
  EXPECT_EQ(ch.try_send(5), SendStatus::Closed);
  EXPECT_FALSE(ch.is_drained());
  // Items sent before the close are still received, then receives return at once.
  EXPECT_EQ(ch.recv_for(1s), 2);
  EXPECT_EQ(ch.recv_for(1s), 4);
  EXPECT_EQ(ch.recv_for(1s), std::nullopt);
  EXPECT_TRUE(ch.is_drained());
  EXPECT_EQ(Channel<int>(0, clock).capacity(), 1u);
}

TEST(ChannelTest, ReceiveWaitsOnTheClockAndWakesForAnItemOrClose) {
  ManualClock clock;
  BlockingPool threads(1, clock);
  Channel<std::string> ch(512, clock);

  auto timed_out = threads.spawn_blocking([&] { return ch.recv_for(30ms); });
  ASSERT_TRUE(clock.wait_parked(1, BOUND));
  clock.advance(29ms);
  EXPECT_FALSE(timed_out.is_ready());
  clock.advance(1ms);
  EXPECT_EQ(timed_out.wait().value(), std::nullopt);

  auto got = threads.spawn_blocking([&] { return ch.recv_for(30ms); });
  ASSERT_TRUE(clock.wait_parked(1, BOUND));
  EXPECT_EQ(ch.try_send("chunk"), SendStatus::Sent);
  EXPECT_EQ(got.wait().value(), "chunk");

  auto closed = threads.spawn_blocking([&] { return ch.recv_until(clock.now() + 300s); });
  ASSERT_TRUE(clock.wait_parked(1, BOUND));
  ch.close();
  EXPECT_EQ(closed.wait().value(), std::nullopt);
}

}  // namespace
}  // namespace runtime
