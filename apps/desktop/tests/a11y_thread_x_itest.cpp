// AT-SPI on a thread of its own, against a real GTK application under Xvfb: while a read waits on an
// application that has stopped answering (the text fixture, stopped with SIGSTOP), the main queue's 10 ms
// heartbeat goes on reaching the GTK thread; the read ends by itself and reads work again once the
// application answers; and a read asked on the GTK thread answers at once instead of waiting.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <memory>

#include "base/runtime/serial_queue.hpp"
#include "mpris_player.hpp"
#include "platform/linux/glib/a11y_thread.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "text_fixture_process.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// A task of the main queue every 10 ms that reaches the GTK thread, as every window operation does; it
// counts the beats that got through.
class Heartbeat : public std::enable_shared_from_this<Heartbeat> {
 public:
  void start() {
    runtime::main_queue().post([self = shared_from_this()] { self->beat(); });
  }
  void stop() { stopped_.store(true); }
  int count() const { return count_.load(); }

 private:
  void beat() {
    if (stopped_.load()) return;
    if (glib::run_on_main_context([] {}, 10s)) count_.fetch_add(1);
    runtime::main_queue().post_after(10ms, [self = shared_from_this()] { self->beat(); });
  }
  std::atomic<int> count_{0};
  std::atomic<bool> stopped_{false};
};

class A11yThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx.ok()) << "the text fixture did not start";
    ASSERT_TRUE(glib::gtk_ready());  // our own GTK thread, as the program has it
    ASSERT_EQ(fx.ask("text entry 0 hello"), "ok");
    ASSERT_EQ(fx.ask("focus entry"), "ok");
    ASSERT_TRUE(eventually([&] {
      auto app = ax->application(fx.pid());
      field = app ? ax->focused_of(app) : nullptr;
      return field && ax->string_attribute(field, "AXValue").value == std::optional<std::string>("hello");
    }));
  }
  void TearDown() override {
    heart->stop();
    if (fx.ok()) kill(fx.pid(), SIGCONT);
  }

  testing_support::TextFixtureProcess fx;
  std::unique_ptr<LinuxAccessibility> ax = make_linux_accessibility();
  AxElement field;
  std::shared_ptr<Heartbeat> heart = std::make_shared<Heartbeat>();
};

TEST_F(A11yThreadTest, AReadOfAHungApplicationDoesNotDelayTheMainQueuesHeartbeat) {
  heart->start();
  ASSERT_TRUE(eventually([&] { return heart->count() >= 3; }));

  ASSERT_EQ(kill(fx.pid(), SIGSTOP), 0);
  runtime::SerialQueue reader("hung read", runtime::real_clock());
  std::atomic<bool> done{false};
  std::atomic<int> beats_before{0}, beats_after{0};
  AxRead<std::string> value;
  std::optional<AxRange> range{AxRange{}};
  reader.post([&] {
    beats_before.store(heart->count());
    value = ax->string_attribute(field, "AXValue");
    range = ax->selected_range(field);
    beats_after.store(heart->count());
    done.store(true);
  });
  // Each read ends at its time-out; a generous bound for both.
  ASSERT_TRUE(eventually([&] { return done.load(); }, 20s));
  EXPECT_FALSE(value.value);
  EXPECT_FALSE(range);
  // Two reads of at least a second each: the 10 ms heartbeat went on meanwhile.
  EXPECT_GE(beats_after.load() - beats_before.load(), 20)
      << "heartbeats during the reads: " << beats_after.load() - beats_before.load();

  ASSERT_EQ(kill(fx.pid(), SIGCONT), 0);
  EXPECT_TRUE(eventually(
      [&] { return ax->string_attribute(field, "AXValue").value == std::optional<std::string>("hello"); },
      10s));
}

TEST_F(A11yThreadTest, AReadOnTheGtkThreadAnswersAtOnceWithoutWaiting) {
  AxRead<std::string> there;
  std::optional<AxRange> range_there{AxRange{}};
  ASSERT_TRUE(glib::run_on_main_context([&] {
    there = ax->string_attribute(field, "AXValue");
    range_there = ax->selected_range(field);
  }));
  EXPECT_FALSE(there.value);
  EXPECT_EQ(there.error, AX_ERROR_CANNOT_COMPLETE);
  EXPECT_FALSE(range_there);
  // The same reads off the GTK thread see the field.
  EXPECT_EQ(ax->string_attribute(field, "AXValue").value, std::optional<std::string>("hello"));
  EXPECT_EQ(ax->selected_range(field), (std::optional<AxRange>{AxRange{0, 0}}));
}

TEST_F(A11yThreadTest, ACallerStopsWaitingAtTheBoundAndTheThreadGoesOnAfterwards) {
  // Something holds the accessibility thread (a read that has not ended yet).
  auto release = std::make_shared<std::promise<void>>();
  glib::post_to_a11y_thread([held = release->get_future().share()] { held.wait(); });
  runtime::SerialQueue reader("bounded read", runtime::real_clock());
  std::atomic<bool> done{false};
  AxRead<std::string> value;
  reader.post([&] {
    value = ax->string_attribute(field, "AXValue");
    done.store(true);
  });
  // The caller gives up on its own while the thread is still held.
  ASSERT_TRUE(eventually([&] { return done.load(); }, 20s));
  EXPECT_FALSE(value.value);
  EXPECT_EQ(value.error, AX_ERROR_CANNOT_COMPLETE);
  release->set_value();
  EXPECT_TRUE(eventually(
      [&] { return ax->string_attribute(field, "AXValue").value == std::optional<std::string>("hello"); },
      10s));
}

}  // namespace
}  // namespace platform
