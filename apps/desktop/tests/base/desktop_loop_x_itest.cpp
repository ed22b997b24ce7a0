// The desktop's loop on the process's main thread: GTK and the clipboard run there, and the loop serves a
// real-clock serial queue (as the application's main queue) until it is told to quit.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/serial_queue.hpp"
#include "platform/linux/gtk/linux_desktop_shell.hpp"
#include "platform/linux/linux_pasteboard.hpp"

namespace {

using namespace std::chrono_literals;

TEST(DesktopLoopTest, TheMainThreadRunsGtkTheClipboardAndTheMainQueue) {
  auto desktop = platform::make_linux_desktop_shell();
  ASSERT_TRUE(desktop->take_ui_thread());
  auto pasteboard = platform::make_linux_pasteboard();
  runtime::SerialQueue main("main", runtime::real_clock());
  main.hold_for_loop();  // as start-up does once the desktop has this thread
  const auto loop_thread = std::this_thread::get_id();

  std::vector<std::string> order;      // on the loop thread only
  std::vector<std::thread::id> where;  // the same
  std::optional<std::string> clip_from_worker;
  std::thread worker;
  auto note = [&](std::string what) {
    order.push_back(std::move(what));
    where.push_back(std::this_thread::get_id());
  };
  main.post([&] { note("posted before the loop"); });
  main.post([&] {
    note("first");
    // A worker's clipboard calls are served by this loop while tasks are not running.
    worker = std::thread([&] {
      EXPECT_TRUE(pasteboard->write_text("from the worker"));
      clip_from_worker = pasteboard->read_text();
      main.post([&] { note("worker done"); });
    });
  });
  main.post_after(50ms, [&] { note("delayed"); });
  // Quits once the worker's task and the delayed one have run.
  std::function<void()> check;
  main.post([&] {
    check = [&] {
      const auto has = [&](const char* what) {
        return std::find(order.begin(), order.end(), what) != order.end();
      };
      if (!has("worker done") || !has("delayed")) {
        main.post_after(10ms, check);
        return;
      }
      desktop->quit_loop();
    };
    check();
  });
  // A loop that never gets there fails instead of hanging.
  bool gave_up = false;
  main.post_after(20s, [&] {
    gave_up = true;
    desktop->quit_loop();
  });
  platform::LoopWork work{
      [&](std::function<void()> wake) { ASSERT_TRUE(main.hand_over_to_loop(std::move(wake))); },
      [&] { return main.run_ready(); }};
  ASSERT_TRUE(desktop->run_loop(work));
  if (worker.joinable()) worker.join();
  EXPECT_FALSE(gave_up);

  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[0], "posted before the loop");
  EXPECT_EQ(order[1], "first");
  EXPECT_NE(std::find(order.begin(), order.end(), "delayed"), order.end());
  for (auto id : where) EXPECT_EQ(id, loop_thread);
  EXPECT_EQ(clip_from_worker, "from the worker");
}

// A quit that comes while the loop is starting (a SIGTERM right after start-up) ends it: the loop is not yet
// running when the quit arrives, and starting it must not forget the quit.
TEST(DesktopLoopTest, AQuitWhileTheLoopStartsEndsIt) {
  auto desktop = platform::make_linux_desktop_shell();
  ASSERT_TRUE(desktop->take_ui_thread());
  runtime::SerialQueue main("main", runtime::real_clock());
  main.hold_for_loop();
  bool gave_up = false;
  main.post_after(20s, [&] {
    gave_up = true;
    desktop->quit_loop();
  });
  platform::LoopWork work{[&](std::function<void()> wake) {
                            ASSERT_TRUE(main.hand_over_to_loop(std::move(wake)));
                            desktop->quit_loop();  // after the loop's creation, before it runs
                          },
                          [&] { return main.run_ready(); }};
  ASSERT_TRUE(desktop->run_loop(work));
  EXPECT_FALSE(gave_up);
}

}  // namespace
