// AT-SPI reads against real GTK applications under Xvfb, on the accessibility role's own bus connection:
// they never wait for the thread that runs GTK (and GTK never waits for them), and one application that has
// stopped answering costs only the reads of that application, each within its bound.
#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "base/runtime/serial_queue.hpp"
#include "mpris_player.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "text_fixture_process.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

// The focused entry of a text fixture that shows `text`.
AxElement focused_entry(LinuxAccessibility& ax, testing_support::TextFixtureProcess& fx,
                        const std::string& text) {
  if (fx.ask("text entry 0 " + text) != "ok" || fx.ask("focus entry") != "ok") return nullptr;
  AxElement field;
  eventually([&] {
    auto app = ax.application(fx.pid());
    field = app ? ax.focused_of(app) : nullptr;
    return field && ax.string_attribute(field, "AXValue").value == std::optional<std::string>(text);
  });
  return field;
}

TEST(A11yReadBoundTest, ReadsAnswerWhileTheGtkThreadIsHeld) {
  testing_support::TextFixtureProcess fx;
  ASSERT_TRUE(fx.ok()) << "the text fixture did not start";
  auto ax = make_linux_accessibility();
  const AxElement field = focused_entry(*ax, fx, "hello");
  ASSERT_TRUE(field);

  // Something holds the thread that runs GTK (and this process's own accessibility bridge).
  auto release = std::make_shared<std::promise<void>>();
  glib::post_to_main_context([held = release->get_future().share()] { held.wait(); });
  runtime::SerialQueue reader("read", runtime::real_clock());
  std::atomic<bool> done{false};
  AxRead<std::string> value;
  std::optional<AxRange> range;
  reader.post([&] {
    value = ax->string_attribute(field, "AXValue");
    range = ax->selected_range(field);
    done.store(true);
  });
  const bool answered = eventually([&] { return done.load(); }, 20s);
  release->set_value();
  ASSERT_TRUE(answered);
  EXPECT_EQ(value.value, std::optional<std::string>("hello"));
  EXPECT_EQ(value.error, 0);
  EXPECT_EQ(range, (AxRange{0, 0}));
}

// A 10 ms beat on the GTK thread, remembering the longest gap between two beats.
class Heartbeat {
 public:
  Heartbeat() {
    glib::run_on_main_context([this] {
      last_ = std::chrono::steady_clock::now();
      id_ = g_timeout_add(10, &Heartbeat::beat, this);
    });
  }
  ~Heartbeat() {
    glib::run_on_main_context([this] { g_source_remove(id_); });
  }
  std::chrono::milliseconds longest_gap() {
    std::lock_guard lock(mu_);
    return longest_;
  }
  void restart() {
    std::lock_guard lock(mu_);
    longest_ = {};
  }

 private:
  static gboolean beat(gpointer data) {
    auto* self = static_cast<Heartbeat*>(data);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(self->mu_);
    self->longest_ =
        std::max(self->longest_, std::chrono::duration_cast<std::chrono::milliseconds>(now - self->last_));
    self->last_ = now;
    return G_SOURCE_CONTINUE;
  }
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_;
  std::chrono::milliseconds longest_{};
  guint id_ = 0;
};

TEST(A11yReadBoundTest, AnApplicationThatStopsAnsweringCostsOnlyItsOwnBoundedReads) {
  testing_support::TextFixtureProcess live, hung;
  ASSERT_TRUE(live.ok() && hung.ok()) << "the text fixtures did not start";
  auto ax = make_linux_accessibility();
  const AxElement field = focused_entry(*ax, live, "still here");
  ASSERT_TRUE(focused_entry(*ax, hung, "stopped"));
  const AxElement hung_app = ax->application(hung.pid());
  ASSERT_TRUE(hung_app);
  ASSERT_TRUE(field);

  Heartbeat heart;
  kill(hung.pid(), SIGSTOP);  // answers nothing from now on
  heart.restart();
  runtime::SerialQueue hung_reader("hung read", runtime::real_clock());
  std::atomic<bool> hung_done{false};
  AxRead<AxElement> hung_window;
  std::chrono::steady_clock::duration hung_took{};
  hung_reader.post([&] {
    const auto t0 = std::chrono::steady_clock::now();
    hung_window = ax->focused_window(hung_app);
    hung_took = std::chrono::steady_clock::now() - t0;
    hung_done.store(true);
  });
  // Meanwhile the live application answers, and goes on answering while the stopped one is asked.
  int live_reads = 0;
  while (!hung_done.load() && live_reads < 200) {
    EXPECT_EQ(ax->string_attribute(field, "AXValue").value, std::optional<std::string>("still here"));
    ++live_reads;
  }
  const bool hung_answered = eventually([&] { return hung_done.load(); }, 20s);
  const auto gap = heart.longest_gap();
  kill(hung.pid(), SIGCONT);
  ASSERT_TRUE(hung_answered);
  EXPECT_FALSE(hung_window.value);
  EXPECT_EQ(hung_window.error, AX_ERROR_NO_VALUE);  // its windows' states never came
  EXPECT_GE(live_reads, 1);
  // One read waits at most its bound of 2 s.
  EXPECT_LT(hung_took, 3s);
  // The GTK thread never waited for it (a read on that thread would stop the beat for a second or more).
  EXPECT_LT(gap, 250ms);
  EXPECT_EQ(ax->string_attribute(field, "AXValue").value, std::optional<std::string>("still here"));
}

// The desktop-wide focus asks every application at once: one that has stopped answering costs a lookup at
// most a short wait once and nothing after, whether the focus is elsewhere or in the stopped one itself (then
// nothing can be read). Asked one application after another, each lookup waited a second's time-out for it.
TEST(A11yReadBoundTest, TheDesktopWideFocusDoesNotWaitForAnApplicationThatStoppedAnswering) {
  // Started first, so that the registry lists it before the live one.
  testing_support::TextFixtureProcess hung;
  ASSERT_TRUE(hung.ok()) << "the text fixture did not start";
  testing_support::TextFixtureProcess live;
  ASSERT_TRUE(live.ok()) << "the text fixture did not start";
  auto ax = make_linux_accessibility();
  auto focus_in = [&](testing_support::TextFixtureProcess& fx) {
    return eventually([&] {
      auto f = ax->system_focus();
      return f && ax->pid_of(f) == std::optional<std::int32_t>(fx.pid());
    });
  };
  ASSERT_TRUE(focused_entry(*ax, hung, "stopped"));
  ASSERT_TRUE(focus_in(hung));
  kill(hung.pid(), SIGSTOP);  // answers nothing from now on

  struct Case {
    const char* name;
    testing_support::TextFixtureProcess* focused;  // whose entry has the focus; null: the stopped one's
  };
  const Case cases[] = {{"the focus is in the stopped application", nullptr},
                        {"the focus is in another application", &live}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AxElement want;
    if (c.focused) {
      want = focused_entry(*ax, *c.focused, "live");
      ASSERT_TRUE(want);
      ASSERT_TRUE(focus_in(*c.focused));
    }
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) {
      auto f = ax->system_focus();
      if (want)
        EXPECT_TRUE(f && ax->same(f, want));
      else
        EXPECT_FALSE(f);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  }
  kill(hung.pid(), SIGCONT);
}

}  // namespace
}  // namespace platform
