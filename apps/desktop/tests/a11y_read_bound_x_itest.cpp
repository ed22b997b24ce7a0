// The bound of an AT-SPI read, against a real GTK application under Xvfb: while the thread that runs
// libatspi is held (as by a read of an application that has stopped answering), a read's caller stops
// waiting at the bound and gets "cannot complete"; once the thread is free, reads answer again.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "base/runtime/serial_queue.hpp"
#include "mpris_player.hpp"
#include "platform/linux/glib/main_context_thread.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "text_fixture_process.hpp"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing_support::eventually;

TEST(A11yReadBoundTest, ACallerStopsWaitingAtTheBoundAndReadsWorkAgainAfterwards) {
  testing_support::TextFixtureProcess fx;
  ASSERT_TRUE(fx.ok()) << "the text fixture did not start";
  auto ax = make_linux_accessibility();
  ASSERT_EQ(fx.ask("text entry 0 hello"), "ok");
  ASSERT_EQ(fx.ask("focus entry"), "ok");
  AxElement field;
  ASSERT_TRUE(eventually([&] {
    auto app = ax->application(fx.pid());
    field = app ? ax->focused_of(app) : nullptr;
    return field && ax->string_attribute(field, "AXValue").value == std::optional<std::string>("hello");
  }));

  // Something holds the thread that runs libatspi.
  auto release = std::make_shared<std::promise<void>>();
  glib::post_to_main_context([held = release->get_future().share()] { held.wait(); });
  runtime::SerialQueue reader("bounded read", runtime::real_clock());
  std::atomic<bool> done{false};
  AxRead<std::string> value;
  std::optional<AxRange> range{AxRange{}};
  reader.post([&] {
    value = ax->string_attribute(field, "AXValue");
    range = ax->selected_range(field);
    done.store(true);
  });
  // The caller gives up by itself while the thread is still held.
  const bool gave_up = eventually([&] { return done.load(); }, 20s);
  release->set_value();
  ASSERT_TRUE(gave_up);
  EXPECT_FALSE(value.value);
  EXPECT_EQ(value.error, AX_ERROR_CANNOT_COMPLETE);
  EXPECT_FALSE(range);
  EXPECT_TRUE(eventually(
      [&] { return ax->string_attribute(field, "AXValue").value == std::optional<std::string>("hello"); },
      10s));
}

}  // namespace
}  // namespace platform
