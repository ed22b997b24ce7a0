// The runtime's thread starters name their threads where the system shows them: the kernel's
// /proc/self/task/<tid>/comm, read from another thread while the named one still runs.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <latch>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/runtime/sized_thread.hpp"
#include "base/runtime/thread_name.hpp"

namespace runtime {
namespace {

std::string comm_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

TEST(ThreadNameTest, ANamedThreadShowsItsNameCutToFifteenBytes) {
  struct Case {
    std::string given;
    std::string shown;
  };
  const Case cases[] = {{"history-writer", "history-writer"},
                        {"hotkey-watchdog", "hotkey-watchdog"},
                        {"translate-stream", "translate-strea"},
                        {"x", "x"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::promise<pid_t> started;
    std::promise<void> leave;
    std::shared_future<void> left = leave.get_future().share();
    std::thread t = named_thread(c.given, [&started, left] {
      started.set_value(gettid());
      left.wait();
    });
    const pid_t tid = started.get_future().get();
    EXPECT_EQ(comm_of(tid), c.shown);
    leave.set_value();
    t.join();
  }
}

TEST(ThreadNameTest, AJoiningThreadIsNamedAndStillGetsItsStopToken) {
  std::promise<pid_t> started;
  std::jthread t = named_jthread("level-meter", [&started](std::stop_token stop) {
    started.set_value(gettid());
    while (!stop.stop_requested()) std::this_thread::yield();
  });
  EXPECT_EQ(comm_of(started.get_future().get()), "level-meter");
  t.request_stop();
  t.join();
}

TEST(ThreadNameTest, EveryWorkerOfABlockingPoolIsNamed) {
  BlockingPool unnamed(3, real_clock());
  BlockingPool named(3, real_clock(), "settings-writer");
  for (auto [pool, name] : {std::pair{&unnamed, "blocking-pool"}, std::pair{&named, "settings-writer"}}) {
    SCOPED_TRACE(name);
    // Three jobs that wait for each other run on three workers at once.
    std::latch together(3);
    std::vector<BlockingFuture<std::string>> shown;
    for (int i = 0; i < 3; ++i) {
      shown.push_back(pool->spawn_blocking([&together] {
        together.arrive_and_wait();
        return comm_of(gettid());
      }));
    }
    for (auto& seen : shown) EXPECT_EQ(seen.wait(), std::optional<std::string>(name));
  }
}

TEST(ThreadNameTest, AQueueOnTheRealClockRunsOnAThreadNamedAfterIt) {
  SerialQueue queue("dictation-timers", real_clock());
  std::promise<std::string> shown;
  queue.post([&shown] { shown.set_value(comm_of(gettid())); });
  EXPECT_EQ(shown.get_future().get(), "dictation-timer");
}

TEST(ThreadNameTest, WorkWithALargeStackRunsOnANamedThread) {
  std::string shown;
  const SizedRun run = run_with_stack("context-build", 8 * 1024 * 1024, [&] { shown = comm_of(gettid()); });
  EXPECT_EQ(run.end, SizedRun::End::Finished);
  EXPECT_EQ(shown, "context-build");
}

}  // namespace
}  // namespace runtime
